#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  std::string configPath;
};

/// What the command line asks for: run with the options, or stop with an exit status after
/// printing `message` (usage or an option error) to standard error.
struct ParsedCommandLine {
  Options options;
  bool exit = false;
  int exitStatus = 0;
  std::string message;
};

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace app
