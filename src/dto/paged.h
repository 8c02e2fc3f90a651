#pragma once

#include <cstdint>
#include <vector>

namespace dto {

/// One page of a list and the number of all items that match, across pages.
template <class T>
struct Paged {
  std::vector<T> Items;
  int64_t Total = 0;
};

}  // namespace dto
