#pragma once

#include <cstdint>
#include <vector>

namespace service {

/// One page of a per-user list and the number of entries in the whole list.
template <class T>
struct UserPage {
  std::vector<T> Items;
  int64_t Total = 0;
};

}  // namespace service
