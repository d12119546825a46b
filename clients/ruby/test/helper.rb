# frozen_string_literal: true

# What the tests share: the gem from this source tree, the table of cases every client keeps
# (clients/cases.json) and databases of their own on the test cluster (PGHOST, PGPORT, PGUSER).

$LOAD_PATH.unshift(File.expand_path("../lib", __dir__))
require "json"
require "minitest/autorun"
require "pg"
require "vela"

module VelaTest
  SOURCE_DIR = ENV.fetch("VELA_SOURCE_DIR", File.expand_path("../../..", __dir__))

  Case = Struct.new(:text, :value, :binary, :parts)

  def self.cases
    @cases ||= begin
      document = JSON.parse(File.read(File.join(SOURCE_DIR, "clients", "cases.json")))
      {
        values: document.fetch("values").map do |c|
          Case.new(c["text"], Vela.parse(c["text"]), [c["binary"]].pack("H*"), [c["obj"], c["local"], c["uuid"]])
        end,
        accepted: document.fetch("accepted").map { |c| [c["text"], c["value"]] },
        refused: document.fetch("refused"),
        refused_binary: document.fetch("refused_binary").map { |hex| [hex].pack("H*") },
      }
    end
  end

  # A fresh database with the extension in it (or empty), dropped again when the block ends.
  def self.database(name, extension: true)
    name = "vela_ruby_#{name}"
    admin = PG.connect(dbname: "postgres")
    admin.exec("SET client_min_messages = warning")
    admin.exec("DROP DATABASE IF EXISTS #{name} WITH (FORCE)")
    admin.exec("CREATE DATABASE #{name}")
    PG.connect(dbname: name) { |conn| conn.exec("CREATE EXTENSION vela") } if extension
    yield name
  ensure
    admin&.exec("DROP DATABASE IF EXISTS #{name} WITH (FORCE)")
    admin&.close
  end

  # Values of a seeded generator, so that a failure repeats: objs from a narrow range, so that
  # many share one, and local and global ids alike.
  def self.random_values(count, seed)
    random = Random.new(seed)
    Array.new(count) do
      obj = random.rand(-3..3)
      case random.rand(3)
      when 0 then Vela.new(obj, random.rand(1 << 64))
      when 1 then Vela.new(obj, random.rand(100))
      else Vela.new(obj, format("%016x%016x", random.rand(1 << 64), random.rand(1...(1 << 64))))
      end
    end
  end
end
