// The extension's entry file: the module magic block and the load-time initialization.

#include "call/module.hpp"
#include "extension.hpp"

FRAME_MODULE(VELA_EXTENSION_NAME)
