#pragma once

#include <memory>

#include "http/context.h"
#include "service/history.h"

namespace handler {

/// GET, POST and DELETE /history and DELETE /history/:target_uid; all behind the auth guard.
class HistoryHandler {
 public:
  explicit HistoryHandler(std::shared_ptr<service::HistoryService> service) : service_(std::move(service)) {}

  void List(http::Context& ctx) const;
  void Record(http::Context& ctx) const;
  void Remove(http::Context& ctx) const;
  void Clear(http::Context& ctx) const;

 private:
  std::shared_ptr<service::HistoryService> service_;
};

std::unique_ptr<HistoryHandler> NewHistoryHandler(std::shared_ptr<service::HistoryService> service);

}  // namespace handler
