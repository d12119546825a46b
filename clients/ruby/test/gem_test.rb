# frozen_string_literal: true

require "minitest/autorun"
require "open3"
require "rbconfig"
require "tmpdir"

# The gem as a user installs it, offline: built from the gemspec, installed into a gem home of
# its own (pg from the system's gems), and loaded from there alone.
class GemTest < Minitest::Test
  HERE = File.expand_path("..", __dir__)

  def run_ruby(env, *args, chdir: HERE)
    out, status = Open3.capture2e(env, RbConfig.ruby, *args, chdir: chdir)
    assert status.success?, "#{args.join(' ')}:\n#{out}"
    out
  end

  def test_built_and_installed_offline
    Dir.mktmpdir("vela-gem") do |dir|
      gem = File.join(dir, "vela-postgres.gem")
      run_ruby({}, "-S", "gem", "build", "vela-postgres.gemspec", "--output", gem)
      home = File.join(dir, "home")
      env = { "GEM_HOME" => home, "GEM_PATH" => ([home] + Gem.default_path).join(File::PATH_SEPARATOR) }
      run_ruby(env, "-S", "gem", "install", "--local", "--no-document", gem, chdir: dir)
      out = run_ruby(env, "-e", <<~RUBY, chdir: dir)
        gem "vela-postgres"
        require "vela/pg"
        require "vela/active_record"
        spec = Gem.loaded_specs.fetch("vela-postgres")
        puts spec.version, $LOADED_FEATURES.grep(%r{/vela(/|\\.rb)}).all? { |f| f.start_with?(spec.full_gem_path) }
        # In a Rails application, loading ActiveRecord::Base before the configuration is read would
        # lose settings: the gem waits for it.
        puts $LOADED_FEATURES.grep(%r{active_record/base\\.rb}).empty?
        puts ActiveRecord::Base.respond_to?(:vela_obj_is)
        puts Vela.parse("5:42").inspect
      RUBY
      assert_equal ["1.4.0", "true", "true", "true", "#<Vela 5:42>"], out.lines.map(&:chomp).last(5)
    end
  end
end
