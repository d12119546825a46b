# Placeholder: the SQL test rig (throwaway cluster fixture, pg_regress suites, psql scripts).
function(vela_add_regress_suite)
endfunction()
function(vela_add_sql_script_test)
endfunction()
