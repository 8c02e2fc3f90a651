#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "dto/history.h"
#include "dto/paged.h"
#include "pkg/call/context.h"
#include "repository/history.h"
#include "service/error.h"

namespace service {

/// The signed-in user's viewing history: one entry per target, latest view first.
class HistoryService {
 public:
  virtual ~HistoryService() = default;
  /// Records a view now; the oldest entries beyond the limit are dropped.
  virtual std::expected<void, Error> Record(const call::Context& ctx, uint32_t userID,
                                            const dto::HistoryAdd& add) const = 0;
  virtual std::expected<dto::Paged<dto::HistoryItem>, Error> ListPaged(const call::Context& ctx,
                                                                       uint32_t userID, int64_t page,
                                                                       int64_t perPage) const = 0;
  virtual std::expected<void, Error> Remove(const call::Context& ctx, uint32_t userID,
                                            std::string_view targetUID) const = 0;
  virtual std::expected<void, Error> Clear(const call::Context& ctx, uint32_t userID) const = 0;
};

std::shared_ptr<HistoryService> NewHistoryService(std::shared_ptr<repository::HistoryRepository> repo);

}  // namespace service
