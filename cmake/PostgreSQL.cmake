# Locates the PostgreSQL server through pg_config; PG_CONFIG picks another installation.
set(PG_CONFIG "pg_config" CACHE FILEPATH "pg_config of the PostgreSQL server to build against")
find_program(PG_CONFIG_EXECUTABLE NAMES ${PG_CONFIG} REQUIRED)

function(pg_config_value out flag)
  execute_process(COMMAND ${PG_CONFIG_EXECUTABLE} ${flag}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

pg_config_value(PG_VERSION_STRING --version)
pg_config_value(PG_INCLUDEDIR_SERVER --includedir-server)
pg_config_value(PG_PKGLIBDIR --pkglibdir)
pg_config_value(PG_SHAREDIR --sharedir)
pg_config_value(PG_BINDIR --bindir)
pg_config_value(PG_PGXS --pgxs)

if(NOT PG_VERSION_STRING MATCHES "^PostgreSQL 15\\.")
  message(FATAL_ERROR "vela needs PostgreSQL 15; ${PG_CONFIG_EXECUTABLE} reports '${PG_VERSION_STRING}'")
endif()
get_filename_component(PG_PGXS_DIR "${PG_PGXS}" DIRECTORY)
get_filename_component(PG_PGXS_DIR "${PG_PGXS_DIR}/../.." ABSOLUTE)
set(PG_REGRESS "${PG_PGXS_DIR}/src/test/regress/pg_regress")

# Server headers are system headers: their own warnings must not drown the project's.
add_library(postgres_server INTERFACE)
target_include_directories(postgres_server SYSTEM INTERFACE "${PG_INCLUDEDIR_SERVER}")
