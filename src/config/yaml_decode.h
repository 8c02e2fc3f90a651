#pragma once

#include <expected>
#include <string>
#include <vector>

#include "config/config.h"

namespace config {

/// Reads a YAML document over an already filled record: only the keys present change.
/// On error the record may be partly changed and is meant to be dropped.
/// The error carries positions and key names, never a value from the document.
std::expected<void, std::string> decodeYaml(const std::string& text, Config& cfg);

/// Every key the decoder reads, as "section.key", so that the documentation can be checked against it.
std::vector<std::string> knownKeys();

}  // namespace config
