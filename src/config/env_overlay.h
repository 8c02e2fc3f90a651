#pragma once

#include "config/config.h"

namespace config {

/// Overrides keys from the environment; a value that does not parse leaves its key unchanged.
void applyEnv(Config& cfg);

}  // namespace config
