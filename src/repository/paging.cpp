/*
 * Turns a 1-based page number and a page size into a row offset without signed overflow.
 */
#include "repository/paging.h"

#include <limits>

namespace repository {

int64_t pageOffset(int64_t page, int64_t perPage) {
  if (page <= 1 || perPage <= 0) return 0;
  // Dividing first tests the product without computing it; page 3 of 20 passes and gives 40.
  if (page - 1 > std::numeric_limits<int64_t>::max() / perPage) return std::numeric_limits<int64_t>::max();
  return (page - 1) * perPage;
}

}  // namespace repository
