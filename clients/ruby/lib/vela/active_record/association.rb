# frozen_string_literal: true

require "vela/active_record"

class Vela
  module ActiveRecord
    # A polymorphic association over one vela column, in place of a polymorphic belongs_to's two
    # columns (subject_type, subject_id):
    #
    #   class Post < ActiveRecord::Base
    #     vela_target 1                          # obj 1 is a post: Vela.new(1, post.id)
    #     has_many_vela :comments, as: :subject
    #   end
    #
    #   class Comment < ActiveRecord::Base
    #     belongs_to_vela :subject               # was: belongs_to :subject, polymorphic: true
    #   end
    #
    # The column has the association's name (t.vela :subject). comment.subject is the row it
    # names, comment.subject = row writes its reference, Comment.where(subject: row) and
    # where(subject: [rows]) find references, Comment.includes(:subject) (or preload) loads the
    # targets of a mixed list with one query for each target table, and
    # Comment.vela_obj_is(:subject, Post.vela_obj) finds every reference to a post through the
    # column's index. Integer primary keys are local ids, UUID primary keys global ids.
    #
    # Migrations register the targets and the foreign key of the column (vela 1.4):
    #
    #   add_vela_target :posts, 1
    #   add_vela_foreign_key :comments, :subject, on_delete: :cascade
    #
    # A reference to a missing row is then refused by the server with SQLSTATE 23503, which
    # ActiveRecord raises as ActiveRecord::InvalidForeignKey; schema.rb keeps both.

    # The obj numbers of the model classes, both ways: the application's declaration, which
    # check! compares with the database's vela_targets and load! completes from it.
    class Targets
      class Mismatch < StandardError; end

      def initialize
        @class_of = {}
        @obj_of = {}
        @unnumbered = []
      end

      def add(klass, obj = nil)
        if obj.nil?
          @unnumbered << klass unless @unnumbered.include?(klass) || @obj_of.key?(klass)
          return klass
        end
        Vela.new(obj, 0) # the range check of an obj
        if @class_of.key?(obj) && @class_of[obj] != klass
          raise ArgumentError, "obj #{obj} is #{@class_of[obj].name} already, not #{klass.name}"
        end
        if @obj_of.key?(klass) && @obj_of[klass] != obj
          raise ArgumentError, "#{klass.name} is obj #{@obj_of[klass]} already, not #{obj}"
        end

        @unnumbered.delete(klass)
        @class_of[obj] = klass
        @obj_of[klass] = obj
        klass
      end

      def classes
        @class_of.dup
      end

      def obj_of(klass)
        @obj_of.fetch(klass) do
          if @unnumbered.include?(klass)
            raise KeyError, "#{klass.name} has no obj number yet: load! reads it from the database's vela_targets"
          end

          raise KeyError, "#{klass.name} is not a registered target of vela references"
        end
      end

      def class_of(obj)
        @class_of.fetch(obj) { raise KeyError, "obj #{obj} is no registered model class" }
      end

      def self.uuid_key?(klass)
        klass.type_for_attribute(klass.primary_key).type == :uuid
      end

      # The reference to a saved row: its class's obj and its primary key.
      def ref_of(record)
        obj = obj_of(record.class)
        key = record.id
        raise ArgumentError, "this #{record.class.name} has no primary key yet, so no reference to it" if key.nil?

        Vela.new(obj, key)
      end

      # The class and primary key a reference names.
      def key_of(ref)
        klass = class_of(ref.obj)
        if Targets.uuid_key?(klass)
          raise ArgumentError, "#{ref} has a local id, but #{klass.name} has UUID keys" if ref.local?

          [klass, ref.uuid]
        else
          raise ArgumentError, "#{ref} has a UUID, but #{klass.name} has integer keys" if ref.global?

          [klass, ref.local_id]
        end
      end

      # The rows of the database's vela_targets: [obj, schema, table]. KeyError where the
      # extension has no such registry (before 1.4).
      def read(connection = ::ActiveRecord::Base.connection)
        schema = connection.select_value(<<~SQL)
          SELECT pg_catalog.quote_ident(n.nspname) FROM pg_catalog.pg_extension e
            JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) e.extnamespace
           WHERE e.extname OPERATOR(pg_catalog.=) 'vela' AND pg_catalog.to_regclass(
                 pg_catalog.quote_ident(n.nspname) OPERATOR(pg_catalog.||) '.vela_targets') IS NOT NULL
        SQL
        raise KeyError, "this database's vela has no registry of targets (vela_targets, 1.4)" if schema.nil?

        connection.select_rows(<<~SQL).map { |obj, nsp, name| [Integer(obj), nsp, name] }
          SELECT t.obj, n.nspname, c.relname FROM #{schema}.vela_targets t
            JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) t.target
            JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
           ORDER BY t.obj
        SQL
      end

      # Where the declaration and the rows of vela_targets disagree, as texts.
      def compare(rows)
        by_obj = rows.to_h { |obj, _schema, name| [obj, name] }
        @class_of.sort.filter_map do |obj, klass|
          table = klass.table_name
          if by_obj.key?(obj)
            next if by_obj[obj] == table

            "obj #{obj} is #{klass.name} (table #{table}) here, but table #{by_obj[obj]} in vela_targets"
          elsif (other = by_obj.key(table))
            "#{klass.name} is obj #{obj} here, but its table #{table} is obj #{other} in vela_targets"
          else
            "#{klass.name} (obj #{obj}, table #{table}) is not in vela_targets"
          end
        end
      end

      # Mismatch unless vela_targets holds every registered class with its number.
      def check!(connection = ::ActiveRecord::Base.connection)
        problems = compare(read(connection))
        return if problems.empty?

        raise Mismatch, "the model registry and the database's vela_targets disagree: #{problems.join('; ')}"
      end

      # Numbers the classes declared without one from vela_targets, then check!s.
      def load!(connection = ::ActiveRecord::Base.connection)
        rows = read(connection)
        @unnumbered.dup.each do |klass|
          found = rows.find { |_obj, _schema, name| name == klass.table_name }
          raise Mismatch, "#{klass.name} (table #{klass.table_name}) is not in vela_targets" unless found

          add(klass, found[0])
        end
        check!(connection)
      end
    end

    # The registry that vela_target, belongs_to_vela and has_many_vela use unless given another.
    def self.targets
      @targets ||= Targets.new
    end

    # The attribute type of an association's column: a Vela, its text, or a registered row,
    # whose reference it stands for (so where(subject: post) finds post's references).
    class ReferenceType < Type
      def initialize(targets)
        super()
        @targets = targets
      end

      def cast(value)
        value.is_a?(::ActiveRecord::Base) ? @targets.ref_of(value) : super
      end
    end

    # The model's predicate builder with the rows given for an association's column turned into
    # their references first (the adapter's own builder would take a row's id).
    class PredicateBuilder < ::ActiveRecord::PredicateBuilder
      def initialize(table, model)
        super(table)
        @model = model
      end

      protected

      def expand_from_hash(attributes, &block)
        associations = @model.vela_associations
        converted = attributes.to_h do |key, value|
          association = associations[key.to_s]
          next [key, value] unless association

          refs = value.is_a?(Array) || value.is_a?(Set) ? value.map { |v| association.ref(v) } : association.ref(value)
          [key, refs]
        end
        super(converted, &block)
      end
    end

    # What one belongs_to_vela declares.
    class Reference
      attr_reader :name, :targets

      def initialize(name, targets)
        @name = name.to_s
        @targets = targets
      end

      def ref(value)
        value.is_a?(::ActiveRecord::Base) ? targets.ref_of(value) : value
      end

      def load(ref)
        klass, key = targets.key_of(ref)
        klass.find_by(klass.primary_key => key)
      end
    end

    module Associations
      # obj is this class's number in the registry; without it, Targets#load! reads it from the
      # database's vela_targets.
      def vela_target(obj = nil, targets: Vela::ActiveRecord.targets)
        targets.add(self, obj)
      end

      def vela_obj(targets: Vela::ActiveRecord.targets)
        targets.obj_of(self)
      end

      def vela_associations
        @vela_associations ||= superclass.respond_to?(:vela_associations) ? superclass.vela_associations.dup : {}
      end

      # The association over the vela column called name: the reader, the writer (a new row is
      # saved before this one, as belongs_to does), where(name: row), and includes(name).
      def belongs_to_vela(name, targets: Vela::ActiveRecord.targets, optional: true)
        reference = Reference.new(name, targets)
        vela_associations[reference.name] = reference
        attribute reference.name, ReferenceType.new(targets)
        validates reference.name, presence: true unless optional
        cache = :"@vela_#{reference.name}"

        define_method(reference.name) do
          ref = read_attribute(reference.name)
          cached = instance_variable_get(cache)
          return cached[1] if cached && (cached[0] == ref || (cached[0].nil? && cached[1]&.new_record?))
          return nil if ref.nil?

          reference.load(ref).tap { |found| instance_variable_set(cache, [ref, found]) }
        end

        define_method("#{reference.name}=") do |value|
          case value
          when ::ActiveRecord::Base
            targets.obj_of(value.class) # a registered class, or KeyError now
            ref = value.new_record? ? nil : targets.ref_of(value)
            write_attribute(reference.name, ref)
            instance_variable_set(cache, [ref, value])
          else
            write_attribute(reference.name, value)
            remove_instance_variable(cache) if instance_variable_defined?(cache)
          end
        end

        before_save do
          cached = instance_variable_get(cache)
          if cached && cached[0].nil? && cached[1]&.new_record?
            cached[1].save!
            ref = targets.ref_of(cached[1])
            write_attribute(reference.name, ref)
            instance_variable_set(cache, [ref, cached[1]])
          end
        end
      end

      # On a target: the rows of class_name (by default the name's class) whose belongs_to_vela
      # :as names this row, a relation on the vela column, which its index answers.
      def has_many_vela(name, as:, class_name: name.to_s.classify)
        define_method(name) do
          class_name.constantize.where(as => self)
        end
      end

      def predicate_builder
        return super if vela_associations.empty?

        @predicate_builder ||= Vela::ActiveRecord::PredicateBuilder.new(table_metadata, self)
      end

      # Loads the targets of the belongs_to_vela associations names of records: one query for each
      # target class. Returns records.
      def preload_vela(records, *names)
        names.each do |name|
          reference = vela_associations.fetch(name.to_s) { raise ArgumentError, "#{self.name} has no vela association #{name}" }
          refs = records.map { |record| [record, record.read_attribute(reference.name)] }
          wanted = Hash.new { |hash, key| hash[key] = [] }
          refs.each do |_, ref|
            next if ref.nil?

            klass, key = reference.targets.key_of(ref)
            wanted[klass] << key
          end
          found = {}
          wanted.each do |klass, keys|
            klass.where(klass.primary_key => keys.uniq).each { |row| found[reference.targets.ref_of(row)] = row }
          end
          refs.each { |record, ref| record.instance_variable_set(:"@vela_#{reference.name}", [ref, ref && found[ref]]) }
        end
        records
      end
    end

    # includes(:subject) and preload(:subject) of a belongs_to_vela association: preload_vela,
    # with the other associations left to ActiveRecord's preloader.
    module RelationPreload
      def preload_associations(records)
        return super unless klass.respond_to?(:vela_associations) && !klass.vela_associations.empty?

        own = ->(list) { list.select { |a| (a.is_a?(Symbol) || a.is_a?(String)) && klass.vela_associations.key?(a.to_s) } }
        names = own.call(preload_values) + (eager_loading? ? [] : own.call(includes_values))
        return super if names.empty?

        kept = @values.slice(:preload, :includes)
        @values[:preload] = preload_values - names
        @values[:includes] = includes_values - names
        begin
          super
        ensure
          @values.merge!(kept)
        end
        klass.preload_vela(records, *names.uniq)
      end
    end

    # add_vela_target and add_vela_foreign_key in migrations (the connection's methods).
    module Statements
      ACTIONS = %w[no\ action restrict cascade set\ null set\ default].freeze

      def add_vela_target(table, obj)
        execute("SELECT vela_add_target(#{Integer(obj)}::bigint, #{quote(quote_table_name(table))}::regclass)")
      end

      def remove_vela_target(_table, obj)
        execute("SELECT vela_drop_target(#{Integer(obj)}::bigint)")
      end

      def add_vela_foreign_key(table, column, name: nil, on_delete: "no action", on_update: "no action")
        actions = [on_delete, on_update].map { |action| action.to_s.tr("_", " ") }
        actions.each do |action|
          raise ArgumentError, "a vela foreign key's action is one of #{ACTIONS.join(', ')}, not #{action}" unless ACTIONS.include?(action)
        end
        name ||= "#{table}_#{column}_fkey"
        select_value("SELECT vela_add_foreign_key(#{quote(quote_table_name(table))}::regclass, " \
                     "#{quote(column.to_s)}::name, #{quote(name.to_s)}::name, " \
                     "#{quote(actions[0])}::text, #{quote(actions[1])}::text)")
      end

      def remove_vela_foreign_key(table, column, name: nil)
        name ||= "#{table}_#{column}_fkey"
        execute("SELECT vela_drop_foreign_key(#{quote(quote_table_name(table))}::regclass, #{quote(name.to_s)}::name)")
      end

      # The targets (table, obj) and the keys (table, column, name, on_delete, on_update) of
      # this database, for the schema dump; empty where the extension has no foreign keys.
      def vela_targets_and_keys
        return [[], []] unless select_value("SELECT pg_catalog.to_regproc('vela_ref_check') IS NOT NULL")

        targets = Vela::ActiveRecord::Targets.new.read(self).map { |obj, _schema, name| [name, obj] }
        # The check trigger of a key, on its table's column, takes (on_delete, on_update, validity).
        keys = select_rows(<<~SQL).map { |table, column, name, args| [table, column, name, *args.split("\\000")[0, 2]] }
          SELECT c.relname, a.attname, t.tgname, pg_catalog.encode(t.tgargs, 'escape')
            FROM pg_catalog.pg_trigger t
            JOIN pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) t.tgfoid
            JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) t.tgrelid
            JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) t.tgrelid
                 AND a.attnum OPERATOR(pg_catalog.=) t.tgattr[0]
           WHERE p.proname OPERATOR(pg_catalog.=) 'vela_ref_check'
           ORDER BY c.relname, t.tgname
        SQL
        [targets, keys]
      end
    end

    # schema.rb: the targets and the foreign keys after the tables, and not the extension's
    # registry itself (vela_targets), which enable_extension makes and add_vela_target fills.
    module SchemaDumper
      private

      def ignored?(table_name)
        table_name == "vela_targets" || super
      end

      def tables(stream)
        super
        targets, keys = @connection.vela_targets_and_keys
        return if targets.empty? && keys.empty?

        stream.puts
        targets.each { |table, obj| stream.puts "  add_vela_target #{table.inspect}, #{obj}" }
        keys.each do |table, column, name, on_delete, on_update|
          options = ["name: #{name.inspect}"]
          options << "on_delete: #{on_delete.inspect}" unless on_delete == "no action"
          options << "on_update: #{on_update.inspect}" unless on_update == "no action"
          stream.puts "  add_vela_foreign_key #{table.inspect}, #{column.inspect}, #{options.join(', ')}"
        end
      end
    end
  end
end

ActiveSupport.on_load(:active_record) do
  extend Vela::ActiveRecord::Associations
  ::ActiveRecord::Relation.prepend(Vela::ActiveRecord::RelationPreload)
  ::ActiveRecord::ConnectionAdapters::PostgreSQLAdapter.include(Vela::ActiveRecord::Statements)
  require "active_record/connection_adapters/postgresql/schema_dumper"
  ::ActiveRecord::ConnectionAdapters::PostgreSQL::SchemaDumper.prepend(Vela::ActiveRecord::SchemaDumper)
end
