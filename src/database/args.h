#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace database {

/// One bound value. Strings are viewed, not copied: they must outlive the statement call.
using Value = std::variant<int64_t, uint64_t, std::string_view>;

template <class T>
concept IntegerArg = std::integral<T> && !std::same_as<T, char> && !std::same_as<T, bool>;

template <class T>
concept ScalarArg = IntegerArg<T> || std::convertible_to<const T&, std::string_view>;

/// An argument bound only when its filter is in use: the SQL text of each combination of filters is
/// built once, and one call site binds any of them.
template <class T>
struct Maybe {
  bool present;
  const T& value;
};

template <class T>
Maybe<T> maybe(bool present, const T& value) {
  return {present, value};
}

/// The arguments of one statement, one slot per "?" in order. A list slot (from a vector)
/// expands to one placeholder per element, as `IN ?` needs.
class Args {
 public:
  struct Slot {
    size_t first = 0;
    size_t count = 0;
    bool list = false;
  };

  template <class... A>
  explicit Args(const A&... args) {
    slots_.reserve(sizeof...(A));
    (add(args), ...);
  }

  const std::vector<Slot>& slots() const { return slots_; }
  const Value& value(size_t i) const { return values_[i]; }

 private:
  template <ScalarArg T>
  static Value toValue(const T& v) {
    if constexpr (!IntegerArg<T>)
      return Value(std::string_view(v));
    else if constexpr (std::is_signed_v<T>)
      return Value(static_cast<int64_t>(v));
    else
      return Value(static_cast<uint64_t>(v));
  }

  template <ScalarArg T>
  void add(const T& v) {
    slots_.push_back({values_.size(), 1, false});
    values_.push_back(toValue(v));
  }

  template <class T>
  void add(const Maybe<T>& optional) {
    if (optional.present) add(optional.value);
  }

  template <ScalarArg T>
  void add(const std::vector<T>& list) {
    slots_.push_back({values_.size(), list.size(), true});
    for (const T& v : list) values_.push_back(toValue(v));
  }

  std::vector<Value> values_;
  std::vector<Slot> slots_;
};

}  // namespace database
