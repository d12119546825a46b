// Preloaded with the AddressSanitizer runtime into the sanitized test server, which is not built
// with the sanitizers itself: initializes the runtime before any other library's initialization
// code runs (the object is linked with -z initfirst). Left to start on its first allocation, the
// runtime would start inside a library's constructor that holds a C library lock the runtime's
// own start takes again, and the server would hang before main.

extern "C" void __asan_init();

namespace {

[[gnu::constructor]] void init_sanitizer_runtime() { __asan_init(); }

}  // namespace
