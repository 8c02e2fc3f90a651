#pragma once

#include <string_view>

namespace database {

/// Maps a result column, by name, to a member of a record. Records list theirs in a static
/// `Columns()` returning a tuple of these, built with `col`.
template <class T, class M>
struct Column {
  std::string_view name;
  M T::*member;
};

template <class T, class M>
constexpr Column<T, M> col(std::string_view name, M T::*member) {
  return {name, member};
}

}  // namespace database
