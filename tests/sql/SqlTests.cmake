# The SQL test rig: a throwaway PostgreSQL cluster that CTest starts before the SQL tests and
# stops after them, a check that the installed extension is the one just built, and two ways
# to add tests that run against the cluster:
#
#   vela_add_regress_suite(NAME <test> DIR <dir with sql/ and expected/> TESTS <t>... [ENCODING <enc>])
#   vela_add_regress_suite(NAME <test> DIR <dir> SCHEDULE <file in dir>)
#
# A suite with a schedule file (its tests in order, a "# encoding: <enc>" line when it needs a
# database of that encoding) is one that needs only the extension: scripts/installcheck runs the
# schedules of vela/tests/regress against a running server too.
#   vela_add_sql_script_test(NAME <test> COMMAND <command> [args...])
#
# Every such test gets the fixtures vela_cluster and vela_installed. Tests may run in parallel:
# each regress suite has its own database, and scripts must keep their changes to themselves
# (their own database, session settings, roles they drop again).
#
# A test that needs servers of its own (several at once, restarts, server settings) gets them
# instead of the shared cluster, made before it and removed after it (cluster.sh with):
#
#   vela_add_own_clusters_test(NAME <test> CLUSTERS <name>... COMMAND <command> [args...])

set(VELA_SQL_CLUSTER_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/cluster.sh")
set(VELA_SQL_STATE_FILE "${CMAKE_BINARY_DIR}/sql-cluster/cluster.env")
find_program(VELA_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VELA_PYTHON3 NAMES python3 REQUIRED)

set(VELA_SQL_TEST_ENVIRONMENT
  "PG_BINDIR=${PG_BINDIR}"
  "VELA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "VELA_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "PYTHONDONTWRITEBYTECODE=1"
)
# A sanitized vela.so needs the sanitizer runtime loaded first: the cluster's server preloads it,
# and with it vela_sanitizer_init.so, which starts the runtime before anything else runs.
if(VELA_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE VELA_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${VELA_SANITIZER_RUNTIME}" OR NOT EXISTS "${VELA_SANITIZER_RUNTIME}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no AddressSanitizer runtime: '${VELA_SANITIZER_RUNTIME}'")
  endif()
  add_library(vela_sanitizer_init MODULE "${CMAKE_CURRENT_LIST_DIR}/sanitizer_init.cpp")
  set_target_properties(vela_sanitizer_init PROPERTIES PREFIX "")
  target_link_options(vela_sanitizer_init PRIVATE -Wl,-z,initfirst)
  list(APPEND VELA_SQL_TEST_ENVIRONMENT "VELA_SANITIZER_RUNTIME=${VELA_SANITIZER_RUNTIME}"
    "VELA_SANITIZER_INIT=$<TARGET_FILE:vela_sanitizer_init>")
endif()

add_test(NAME sql_cluster_start
  COMMAND bash "${VELA_SQL_CLUSTER_SCRIPT}" start "${VELA_SQL_STATE_FILE}" "$<TARGET_FILE:vela_testmod>")
add_test(NAME sql_cluster_stop
  COMMAND bash "${VELA_SQL_CLUSTER_SCRIPT}" stop "${VELA_SQL_STATE_FILE}")
set_tests_properties(sql_cluster_start PROPERTIES FIXTURES_SETUP vela_cluster TIMEOUT 120
  ENVIRONMENT "${VELA_SQL_TEST_ENVIRONMENT}")
set_tests_properties(sql_cluster_stop PROPERTIES FIXTURES_CLEANUP vela_cluster TIMEOUT 120
  ENVIRONMENT "${VELA_SQL_TEST_ENVIRONMENT}")

# The tests load the installed extension: cmake --install must have put this build there, with
# the control file and every SQL script.
set(_vela_installed_pairs "$<TARGET_FILE:vela>" "${PG_PKGLIBDIR}/vela.so"
    "${CMAKE_BINARY_DIR}/vela/vela.control" "${PG_SHAREDIR}/extension/vela.control")
file(GLOB _vela_extension_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/vela/sql/*.sql")
foreach(_file IN LISTS _vela_extension_files)
  get_filename_component(_name "${_file}" NAME)
  list(APPEND _vela_installed_pairs "${_file}" "${PG_SHAREDIR}/extension/${_name}")
endforeach()
add_test(NAME sql_installed_extension_current
  COMMAND bash "${VELA_SQL_CLUSTER_SCRIPT}" check-installed ${_vela_installed_pairs})
set_tests_properties(sql_installed_extension_current PROPERTIES FIXTURES_SETUP vela_installed
  ENVIRONMENT "${VELA_SQL_TEST_ENVIRONMENT}")
unset(_vela_installed_pairs)
unset(_vela_extension_files)

function(_vela_sql_test_properties name)
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "vela_cluster;vela_installed"
    ENVIRONMENT "${VELA_SQL_TEST_ENVIRONMENT}"
    TIMEOUT 600
    LABELS sql)
endfunction()

function(vela_add_regress_suite)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;DIR;ENCODING;SCHEDULE" "TESTS")
  if(NOT ARG_NAME OR NOT ARG_DIR OR (NOT ARG_TESTS AND NOT ARG_SCHEDULE))
    message(FATAL_ERROR "vela_add_regress_suite needs NAME, DIR and TESTS or SCHEDULE")
  endif()
  get_filename_component(dir "${ARG_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_SCHEDULE)
    set(schedule "${dir}/${ARG_SCHEDULE}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${schedule}")
    file(STRINGS "${schedule}" encoding_line REGEX "^# encoding: ")
    if(encoding_line)
      string(REGEX REPLACE "^# encoding: *" "" ARG_ENCODING "${encoding_line}")
    endif()
    set(ARG_TESTS "--schedule=${schedule}")
  endif()
  if(NOT ARG_ENCODING)
    set(ARG_ENCODING "-")
  endif()
  string(MAKE_C_IDENTIFIER "regress_${ARG_NAME}" database)
  string(TOLOWER "${database}" database)
  add_test(NAME ${ARG_NAME}
    COMMAND bash "${VELA_SQL_CLUSTER_SCRIPT}" regress "${VELA_SQL_STATE_FILE}" "${PG_REGRESS}"
            "${dir}" "${CMAKE_CURRENT_BINARY_DIR}/regress/${ARG_NAME}" "${database}"
            "${ARG_ENCODING}" ${ARG_TESTS})
  _vela_sql_test_properties(${ARG_NAME})
endfunction()

function(vela_add_sql_script_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "COMMAND")
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "vela_add_sql_script_test needs NAME and COMMAND")
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND bash "${VELA_SQL_CLUSTER_SCRIPT}" run "${VELA_SQL_STATE_FILE}" ${ARG_COMMAND}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  _vela_sql_test_properties(${ARG_NAME})
endfunction()

function(vela_add_own_clusters_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "CLUSTERS;COMMAND")
  if(NOT ARG_NAME OR NOT ARG_CLUSTERS OR NOT ARG_COMMAND)
    message(FATAL_ERROR "vela_add_own_clusters_test needs NAME, CLUSTERS and COMMAND")
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND bash "${VELA_SQL_CLUSTER_SCRIPT}" with "${CMAKE_BINARY_DIR}/sql-cluster/${ARG_NAME}.clusters"
            ${ARG_CLUSTERS} -- ${ARG_COMMAND}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(${ARG_NAME} PROPERTIES
    FIXTURES_REQUIRED vela_installed
    ENVIRONMENT "${VELA_SQL_TEST_ENVIRONMENT}"
    TIMEOUT 300
    LABELS sql)
endfunction()
