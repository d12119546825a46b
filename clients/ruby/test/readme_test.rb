# frozen_string_literal: true

require_relative "helper"
require "fileutils"
require "open3"
require "rbconfig"
require "tmpdir"

# Every ```ruby example of README.md as written, on databases of their own (PGDATABASE) that
# start empty, as a reader's may: all of them in order in one process, and each alone in a
# process and a database of its own, as a reader who pastes only that block would. A wrong
# example fails here, and so does one that needs what another made (a connection, a table). A
# line `p <expression>  # => <shown>` fails unless the expression's inspect is the shown text.
# The ```sh blocks (the install) run in order in one bash session, from a folder that holds a copy
# of the gem at clients/ruby, with a home and a gem home of their own.
class ReadmeTest < Minitest::Test
  README = File.expand_path("../README.md", __dir__)
  SHOWN = /\A(\s*)p (.+?)\s+# => (.+)\z/.freeze
  PRELUDE = <<~RUBY
    def __shown(value, shown, line)
      return if value.inspect == shown

      raise "README line \#{line}: shown \#{shown}, but it is \#{value.inspect}"
    end
  RUBY

  # The README's ruby blocks as [line of the fence, program], with the shown results checked.
  def self.blocks(markdown)
    blocks = []
    inside = nil
    markdown.lines(chomp: true).each_with_index do |line, index|
      if line == "```ruby"
        inside = []
        blocks << [index + 1, inside]
      elsif line == "```"
        inside = nil
      elsif inside
        found = SHOWN.match(line)
        inside << (found ? "#{found[1]}__shown((#{found[2]}), #{found[3].dump}, #{index + 1})" : line)
      end
    end
    blocks.map { |line, lines| [line, ([PRELUDE] + lines).join("\n")] }
  end

  # The blocks' programs one after the other, as one program.
  def self.program(markdown)
    ([PRELUDE] + blocks(markdown).map { |_, program| program.delete_prefix(PRELUDE) }).join("\n")
  end

  def test_the_shown_results_are_checked
    program = ReadmeTest.program("```ruby\np 1 + 1  # => 2\np :a\n```\n")
    assert_includes program, "__shown((1 + 1), \"2\", 2)"
    assert_includes program, "p :a"
  end

  def test_examples_run_in_order
    assert_runs "in order", ReadmeTest.program(File.read(README))
  end

  def test_each_example_runs_alone
    blocks = ReadmeTest.blocks(File.read(README))
    refute_empty blocks
    blocks.each { |line, program| assert_runs "the block at line #{line}, alone", program }
  end

  def test_install_runs
    markdown = File.read(README)
    shell = markdown.scan(/^```sh\n(.*?)^```$/m).map(&:first)
    refute_empty shell
    Dir.mktmpdir("vela-ruby-readme") do |dir|
      FileUtils.mkdir_p(File.join(dir, "work", "clients"))
      FileUtils.cp_r(File.expand_path("..", __dir__), File.join(dir, "work", "clients", "ruby"))
      env = { "HOME" => File.join(dir, "home"), "GEM_HOME" => File.join(dir, "gems"),
              "GEM_PATH" => ([File.join(dir, "gems")] + Gem.default_path).join(File::PATH_SEPARATOR) }
      FileUtils.mkdir_p(env["HOME"])
      out, status = Open3.capture2e(env, "bash", "-c", "set -euo pipefail\n" + shell.join("cd #{File.join(dir, 'work')}\n"),
                                    chdir: File.join(dir, "work"))
      assert status.success?, "the README's install failed:\n#{out}"
    end
  end

  def assert_runs(what, program)
    VelaTest.database("readme", extension: false) do |name|
      out, status = Open3.capture2e({ "PGDATABASE" => name }, RbConfig.ruby, "-I", File.expand_path("../lib", __dir__),
                                    "-e", program)
      assert status.success?, "the README's examples failed (#{what}):\n#{out}"
    end
  end
end
