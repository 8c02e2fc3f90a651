#pragma once

#include "config/config.h"

namespace config {

/// Repairs missing or out-of-range values after the file and the environment were applied.
void normalize(Config& cfg);

}  // namespace config
