#pragma once

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dto {

/// Reads the members of a JSON request body, whatever its content type. Unknown members are ignored;
/// a body that is not a JSON object, a member of the wrong type or a missing required member makes
/// the whole body invalid.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body);

  /// A string that must be present and non-empty.
  void required(std::string_view key, std::string& out);
  /// A string that may be absent or null (then left empty).
  void optional(std::string_view key, std::string& out);
  /// An array of at most maxItems strings that must be present and not null; it may be empty.
  void required(std::string_view key, std::vector<std::string>& out, size_t maxItems);

  bool ok() const { return ok_; }

 private:
  boost::json::object object_;
  bool ok_ = true;
};

/// Decodes a request body into T, whose Read(BodyReader&) names its members; nullopt when invalid.
template <class T>
std::optional<T> Decode(std::string_view body) {
  BodyReader reader(body);
  T value;
  value.Read(reader);
  if (!reader.ok()) return std::nullopt;
  return value;
}

}  // namespace dto
