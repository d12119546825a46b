// A module that the capture test loads only after its first backtrace: the symbolizer's view of
// the process has to take it in. Its function calls back into the test, so that the callback's
// backtrace passes through a frame of this module.

extern "C" __attribute__((visibility("default"), noinline)) void late_module_call(void (*callback)()) {
    callback();
    asm volatile("" ::: "memory");  // keeps the frame: no tail call
}
