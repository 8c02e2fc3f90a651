#pragma once

#include <cstdint>

namespace repository {

/// The row offset of a page: (page - 1) x perPage, never negative, saturating at INT64_MAX, which
/// lies past any table.
int64_t pageOffset(int64_t page, int64_t perPage);

}  // namespace repository
