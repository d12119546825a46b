#pragma once
// The extension's name: what it registers under, and the origin of every report it makes.

#include "host/report.hpp"

#define VELA_EXTENSION_NAME "vela"

namespace vela {

inline constexpr frame::Origin origin{VELA_EXTENSION_NAME, sizeof VELA_EXTENSION_NAME};

}  // namespace vela
