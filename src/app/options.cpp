/*
 * Reads the arguments left to right, accepting config with one dash or two and letting the last
 * one win. Help ends with status 0, and a syntax error, unknown option or lacking value with
 * status 2, each carrying the usage text.
 */
#include "app/options.h"

#include <fmt/format.h>

namespace app {

namespace {

constexpr std::string_view kUsage =
    "Usage of server:\n"
    "  -config string\n"
    "    \t配置文件路径，默认查找 configs/config.yml\n";

ParsedCommandLine failure(std::string message) {
  return {.options = {}, .exit = true, .exitStatus = 2, .message = message + "\n" + std::string(kUsage)};
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Options end at the first plain argument or at "--"; the rest is ignored.
    if (arg.size() < 2 || arg.front() != '-') break;
    std::string_view name = arg.substr(1);
    if (name.front() == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;
    }
    if (name.empty() || name.front() == '-' || name.front() == '=') return failure(fmt::format("bad flag syntax: {}", arg));
    std::optional<std::string> value;
    // Splits at the first '=', so "-config=a=b" gives "a=b" and "-config=" gives an empty value,
    // not the next argument.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") return {.options = {}, .exit = true, .exitStatus = 0, .message = std::string(kUsage)};
    if (name != "config") return failure(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return failure("flag needs an argument: -config");
      // Takes the next argument whatever it looks like: "-config -h" sets the path to "-h".
      value = args[++i];
    }
    result.options.configPath = *value;
  }
  return result;
}

}  // namespace app
