"""The models of django_test.py: three kinds of target (two with integer keys, one with UUID
keys), comments about any of them on one vela column, and the same comments on the content type
and object id of django.contrib.contenttypes."""
