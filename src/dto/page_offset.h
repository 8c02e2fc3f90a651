#pragma once

#include <cstdint>

namespace dto {

/// The row offset of a page: (page - 1) x size, 0 for a page below 2 or a size below 1. Page has no
/// upper bound, so the product saturates at INT64_MAX, which lies past any table: such a page reads
/// as empty.
int64_t pageOffset(int64_t page, int64_t size);

}  // namespace dto
