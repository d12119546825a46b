-- vela in a fresh cluster.

-- The library loads: the server accepts its magic block and runs its initialization.
LOAD 'vela';

-- Backtrace reports are off unless a superuser switches them on.
SHOW vela.enable_backtrace;
