#pragma once

#include <expected>
#include <string>

#include "config/config.h"

namespace config {

/// Refuses values that cannot be repaired by a default, such as a trusted proxy that is no address.
/// The error names the key.
std::expected<void, std::string> validate(const Config& cfg);

}  // namespace config
