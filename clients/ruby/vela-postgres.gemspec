# frozen_string_literal: true

Gem::Specification.new do |spec|
  spec.name = "vela-postgres"
  spec.version = "1.4.0"
  spec.summary = "The vela value of PostgreSQL, with pg coders and an ActiveRecord type"
  spec.description = "Vela: an object number and a local or global (UUID) id in 24 bytes, ordered as the " \
                     "server orders it; text and binary coders of vela and vela[] for the pg driver, and an " \
                     "ActiveRecord attribute type with the scope vela_obj_is."
  spec.authors = ["The vela authors"]
  spec.license = "PostgreSQL"
  spec.required_ruby_version = ">= 2.7"
  spec.files = Dir["lib/**/*.rb"] + ["README.md"]
  spec.require_paths = ["lib"]
  spec.add_dependency "pg", ">= 1.2", "< 2"
  # vela/active_record needs activerecord 6.1; the value and the pg coders do not.
  spec.add_development_dependency "activerecord", "~> 6.1"
  spec.add_development_dependency "minitest", "~> 5.0"
end
