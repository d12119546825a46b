# frozen_string_literal: true

require_relative "helper"
require "vela/ordered"

# The ordered ids' generator against the table of cases every client and the server are held to
# (clients/ordered_ids.json): the ids made from each clock reading and random bytes, the times
# read back, the order; and on a real server: its vela_id_time reads the client's ids, and ids
# made in turn by the client and by vela_new_global, a few milliseconds apart, sort there as
# they were made.
class OrderedIdsTest < Minitest::Test
  TABLE = JSON.parse(File.read(File.join(VelaTest::SOURCE_DIR, "clients", "ordered_ids.json")))

  def test_the_table_of_cases
    TABLE.fetch("sequences").each do |sequence|
      steps = sequence.fetch("steps")
      readings = steps.map { |s| s["now_us"] }
      draws = steps.map { |s| [s["random"]].pack("H*") }
      start = sequence["start"] && [sequence["start"]["unix_ms"], sequence["start"]["counter"]]
      ids = Vela::OrderedIds.new(clock: -> { readings.shift }, random: ->(_n) { draws.shift }, start: start)
      steps.each do |s|
        made = ids.new_global(7)
        assert_equal "7:#{s["id"]}", made.to_s, sequence["name"]
        assert_equal "8", made.uuid[14]
        assert_includes %w[8 9 a b], made.uuid[19]
        assert_equal s["unix_ms"], made.id_time_ms
      end
    end
    TABLE.fetch("times").each do |c|
      expected = c["unix_ms"]
      expected.nil? ? assert_nil(Vela.parse(c["vela"]).id_time_ms) : assert_equal(expected, Vela.parse(c["vela"]).id_time_ms)
    end
    order = TABLE.fetch("order").map { |text| Vela.parse(text) }
    assert_equal order, order.reverse.sort
    assert_raises(ArgumentError) { Vela::OrderedIds.new(random: ->(n) { "\0" * (n - 1) }).new_global(1) }
  end

  def test_with_the_server
    VelaTest.database("ordered") do |name|
      PG.connect(dbname: name) do |conn|
        made = Array.new(10) do |turn|
          text = if turn.odd?
                   conn.exec("SELECT vela_new_global(5)").getvalue(0, 0)
                 else
                   value = Vela.new_global(5)
                   ms = conn.exec_params("SELECT (extract(epoch FROM vela_id_time($1::vela)) * 1000)::bigint", [value.to_s]).getvalue(0, 0)
                   assert_equal value.id_time_ms, Integer(ms)
                   value.to_s
                 end
          sleep 0.003
          text
        end
        sorted = conn.exec_params("SELECT u.v::text FROM unnest($1::text[]::vela[]) AS u(v) ORDER BY u.v",
                                  [PG::TextEncoder::Array.new.encode(made)]).column_values(0)
        assert_equal made, sorted
      end
    end
  end
end
