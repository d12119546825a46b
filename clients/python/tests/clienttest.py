"""What the client tests share: the package from this source tree, the server test helpers
(tests/sql/velatest.py), a database of each test class's own with the extension in it, and the
table of edge values."""

import os
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VELA_SOURCE_DIR", os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "src"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "sql"))

import velatest  # noqa: E402
from vela import Vela  # noqa: E402

OBJ_MIN, OBJ_MAX = -(1 << 63), (1 << 63) - 1
LOCAL_MAX = (1 << 64) - 1

# Canonical texts of the edge values: obj at both ends, local ids 0 and 2**64 - 1, the smallest
# and largest global ids, ids that differ only in their first or in their last byte.
EDGE_TEXTS = [
    f"{OBJ_MIN}:0",
    f"{OBJ_MIN}:{LOCAL_MAX}",
    f"{OBJ_MAX}:0",
    f"{OBJ_MAX}:ffffffff-ffff-ffff-ffff-ffffffffffff",
    "-1:ffffffff-ffff-ffff-ffff-ffffffffffff",
    "0:0",
    "0:1",
    f"0:{LOCAL_MAX}",
    f"0:{1 << 63}",
    "0:00000000-0000-0000-0000-000000000001",
    "0:00000000-0000-0000-0100-000000000000",
    "0:ff000000-0000-0000-0100-000000000000",
    "0:00000000-0000-0000-0000-000000000100",
    "0:80000000-0000-0000-0000-000000000001",
    "0:01234567-89ab-cdef-0123-456789abcdef",
    "7:42",
]

# Values built from a UUID that the server turns into local ids: the nil UUID and one whose
# last eight bytes are zero, with the canonical text of each.
UUID_MADE_LOCAL = [
    (uuid.UUID(int=0), "0"),
    (uuid.UUID("01020304-0506-0708-0000-000000000000"), str(0x0807060504030201)),
    (uuid.UUID("ffffffff-ffff-ffff-0000-000000000000"), str(LOCAL_MAX)),
]


def edge_values():
    return [Vela.parse(text) for text in EDGE_TEXTS]


class VelaDatabase(velatest.DatabaseTestCase):
    """A database of the test class's own with the extension created in it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")


def main():
    velatest.main()
