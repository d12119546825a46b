# frozen_string_literal: true

require_relative "helper"
require "stringio"
require "vela/active_record/association"

# belongs_to_vela and has_many_vela on a real server: each kind of target written and read back,
# integer and UUID keys, nil, a reference to nothing refused as ActiveRecord::InvalidForeignKey,
# includes and preload of a mixed list with one query for each target table, the index behind
# a row's references, the same rows as a polymorphic belongs_to's two columns, the migration's
# targets and foreign key in schema.rb, and the registry compared with vela_targets.
class ActiveRecordAssociationTest < Minitest::Test
  # Where the server's vela has no foreign keys yet: the stand-ins of the Python client's tests.
  STANDIN = File.join(VelaTest::SOURCE_DIR, "clients", "python", "tests", "foreign_key_standin.sql")

  def self.keys_standin(connection)
    return if connection.select_value("SELECT pg_catalog.to_regproc('vela_add_foreign_key') IS NOT NULL")

    connection.execute(File.read(STANDIN))
  end

  class Post < ActiveRecord::Base
    vela_target 1
    has_many_vela :comments, as: :subject, class_name: "ActiveRecordAssociationTest::Comment"
  end

  class Photo < ActiveRecord::Base
    vela_target 2
    has_many_vela :comments, as: :subject, class_name: "ActiveRecordAssociationTest::Comment"
  end

  class Order < ActiveRecord::Base
    vela_target 3
  end

  class Comment < ActiveRecord::Base
    belongs_to_vela :subject
  end

  class TwoColumnComment < ActiveRecord::Base
    belongs_to :subject, polymorphic: true, optional: true
  end

  KINDS = [[Post, "a post"], [Photo, "a photo"], [Order, "an order"]].freeze

  def self.schema
    ActiveRecord::Schema.define do
      enable_extension "vela"
      create_table(:posts) { |t| t.text :title }
      create_table(:photos) { |t| t.text :title }
      create_table(:orders, id: :uuid) { |t| t.text :title }
      create_table :comments do |t|
        t.vela :subject, index: true
        t.text :body
      end
      create_table :two_column_comments do |t|
        t.string :subject_type # a text id, for the integer and the UUID keys alike
        t.string :subject_id
        t.index %i[subject_type subject_id]
        t.text :body
      end
      add_vela_target :posts, 1
      add_vela_target :photos, 2
      add_vela_target :orders, 3
      add_vela_foreign_key :comments, :subject, on_delete: :cascade
    end
  end

  def self.run(*)
    VelaTest.database("active_record_association") do |name|
      ActiveRecord::Base.establish_connection(adapter: "postgresql", database: name)
      ActiveRecord::Migration.verbose = false
      keys_standin(ActiveRecord::Base.connection)
      schema
      rows = KINDS.flat_map { |klass, what| Array.new(3) { |n| klass.create!(title: "#{what} #{n}") } }
      30.times do |n|
        row = rows[n * 7 % rows.size]
        Comment.create!(subject: row, body: "comment #{n}")
        TwoColumnComment.create!(subject: row, body: "comment #{n}")
      end
      Comment.create!(body: "about nothing")
      TwoColumnComment.create!(body: "about nothing")
      # Many more about the orders, so that a look-up of one post's or photo's is selective.
      ActiveRecord::Base.connection.execute(<<~SQL)
        INSERT INTO comments (subject, body) SELECT vela_global(3, o.id), 'more' FROM orders o, generate_series(1, 700);
        ANALYZE
      SQL
      super
    ensure
      ActiveRecord::Base.remove_connection
    end
  end

  def queries
    ran = []
    subscriber = ActiveSupport::Notifications.subscribe("sql.active_record") do |*, payload|
      ran << payload[:sql] unless payload[:name] == "SCHEMA"
    end
    yield
    ran
  ensure
    ActiveSupport::Notifications.unsubscribe(subscriber)
  end

  def test_each_kind_of_target_and_nil_are_written_and_read_back
    (KINDS + [[nil, nil]]).each do |klass, what|
      target = klass&.create!(title: "#{what} written")
      comment = Comment.find(Comment.create!(subject: target, body: "written").id)
      if klass.nil?
        assert_nil comment.subject
        assert_nil comment.read_attribute(:subject)
        next
      end
      assert_equal Vela.new(klass.vela_obj, target.id), comment.read_attribute(:subject), klass.name
      assert_equal klass == Order, comment.read_attribute(:subject).global?
      assert_equal target, comment.subject
      assert_equal "#{what} written", comment.subject.title
    end
  end

  def test_a_new_target_is_saved_first
    comment = Comment.create!(subject: Photo.new(title: "new"), body: "early")
    photo = Photo.find_by!(title: "new")
    assert_equal Vela.new(2, photo.id), Comment.find(comment.id).read_attribute(:subject)
    assert_raises(KeyError) { Comment.new(subject: TwoColumnComment.new) }
  end

  def test_a_reference_to_nothing_is_refused
    [
      ["a post that is not there", Vela.new(1, 999_999)],
      ["an object with no table", Vela.new(9, 1)],
      ["a local id for a UUID key", Vela.new(3, 1)],
      ["a UUID for an integer key", Vela.new(1, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")],
    ].each do |what, ref|
      error = assert_raises(ActiveRecord::InvalidForeignKey, what) { Comment.create!(subject: ref, body: what) }
      assert_equal "23503", error.cause.result.error_field(PG::Result::PG_DIAG_SQLSTATE)
    end
  end

  def test_includes_and_preload_load_a_mixed_list_with_one_query_for_each_table
    %i[includes preload].each do |how|
      comments = nil
      subjects = nil
      ran = queries do
        comments = Comment.where.not(body: "more").order(:id).public_send(how, :subject).to_a
        subjects = comments.map(&:subject)
      end
      assert_equal 1 + KINDS.size, ran.size, "#{how}: #{ran}"
      assert_equal KINDS.map(&:first).to_set, subjects.compact.map(&:class).to_set
      assert_equal(comments.map { |c| c.read_attribute(:subject) }, subjects.map { |s| s && Vela.new(s.class.vela_obj, s.id) })
      last = Comment.where(body: "about nothing").minimum(:id)
      two_columns = TwoColumnComment.order(:id).includes(:subject).map { |c| [c.body, c.subject] }
      assert_equal two_columns, comments.zip(subjects).select { |c, _| c.id <= last }.map { |c, s| [c.body, s] }
    end
  end

  def test_conditions_give_the_rows_of_the_two_columns
    post = Post.find_by!(title: "a post 0")
    photo = Photo.find_by!(title: "a photo 0")
    order = Order.find_by!(title: "an order 0")
    last = Comment.where(body: "about nothing").minimum(:id)
    [
      ["one post", { subject: post }, { subject: post }],
      ["a uuid key", { subject: order }, { subject: order }],
      ["several", { subject: [post, photo, order] }, { subject: [post, photo, order] }],
      ["no subject", { subject: nil }, { subject_type: nil }],
    ].each do |what, condition, two_columns|
      got = Comment.where(condition).where(id: ..last).order(:id).pluck(:body)
      refute_empty got, what
      assert_equal TwoColumnComment.where(two_columns).order(:id).pluck(:body), got, what
    end
    assert_equal TwoColumnComment.where(subject_type: Photo.name).order(:id).pluck(:body),
                 Comment.vela_obj_is(:subject, Photo.vela_obj).where(id: ..last).order(:id).pluck(:body)
  end

  def test_the_references_of_a_row_and_of_an_object_use_the_index
    post = Post.order(:id).first
    assert_equal Comment.where(subject: post).order(:id).pluck(:body), post.comments.order(:id).pluck(:body)
    [post.comments, Comment.vela_obj_is(:subject, Photo.vela_obj)].each do |relation|
      assert_match(/Index.* on comments|Bitmap Index Scan on index_comments_on_subject/, relation.explain)
    end
    comment = post.comments.create!(body: "through has_many_vela")
    assert_equal post, comment.subject
  end

  def test_schema_dump_keeps_the_targets_and_the_foreign_key
    dump = StringIO.new
    ActiveRecord::SchemaDumper.dump(ActiveRecord::Base.connection, dump)
    assert_includes dump.string, 't.vela "subject"'
    refute_includes dump.string, "vela_targets"
    assert_includes dump.string, <<-RUBY
  add_vela_target "posts", 1
  add_vela_target "photos", 2
  add_vela_target "orders", 3
  add_vela_foreign_key "comments", "subject", name: "comments_subject_fkey", on_delete: "cascade"
    RUBY
    # The dump, loaded into a database of its own, refuses a reference to nothing again.
    config = ActiveRecord::Base.connection_db_config.configuration_hash
    VelaTest.database("active_record_association_load") do |name|
      ActiveRecord::Base.establish_connection(config.merge(database: name))
      ActiveRecordAssociationTest.keys_standin(ActiveRecord::Base.connection)
      eval(dump.string) # rubocop:disable Security/Eval
      assert_equal [[1, "posts"], [2, "photos"], [3, "orders"]], Vela::ActiveRecord.targets.read.map { |obj, _, table| [obj, table] }
      assert_raises(ActiveRecord::InvalidForeignKey) { Comment.create!(subject: Vela.new(1, 1)) }
    ensure
      ActiveRecord::Base.establish_connection(config)
    end
  end

  def test_registry_and_vela_targets_agree
    targets = Vela::ActiveRecord.targets
    targets.check!
    loaded = Vela::ActiveRecord::Targets.new
    [Post, Photo, Order].each { |klass| loaded.add(klass) }
    loaded.load!
    assert_equal({ 1 => Post, 2 => Photo, 3 => Order }, loaded.classes)
    rows = targets.read
    [
      [{ 1 => Photo }, "obj 1 is ActiveRecordAssociationTest::Photo (table photos) here, but table posts in vela_targets"],
      [{ 7 => Post }, "ActiveRecordAssociationTest::Post is obj 7 here, but its table posts is obj 1 in vela_targets"],
      [{ 8 => Comment }, "ActiveRecordAssociationTest::Comment (obj 8, table comments) is not in vela_targets"],
    ].each do |declared, problem|
      wrong = Vela::ActiveRecord::Targets.new
      declared.each { |obj, klass| wrong.add(klass, obj) }
      assert_equal [problem], wrong.compare(rows)
      assert_raises(Vela::ActiveRecord::Targets::Mismatch) { wrong.check! }
    end
  end
end
