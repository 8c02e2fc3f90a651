/*
 * Turns a page counted from 1 into a row offset: page 3 of 24 rows gives 2 x 24 = 48.
 */
#include "dto/page_offset.h"

#include <limits>

namespace dto {

int64_t pageOffset(int64_t page, int64_t size) {
  if (page <= 1 || size <= 0) return 0;
  int64_t offset = 0;
  // Page is at least 2 here, so page - 1 cannot overflow; only the product can.
  if (__builtin_mul_overflow(page - 1, size, &offset)) return std::numeric_limits<int64_t>::max();
  return offset;
}

}  // namespace dto
