// The extension's entry file: the module magic block and the load-time initialization.

#include "frame/module.hpp"

FRAME_MODULE("vela")
