/*
 * Keeps a user's viewing history by passing each request to the repository, which does the
 * storing. Views are stamped here with the server's clock, and pages are read back as target and
 * time. Each method turns a repository failure into a 500 with its text, and otherwise returns the
 * result or an empty success.
 */
#include "service/history.h"

#include <ctime>

namespace service {

namespace {

class historyService final : public HistoryService {
 public:
  explicit historyService(std::shared_ptr<repository::HistoryRepository> repo) : repo_(std::move(repo)) {}

  std::expected<void, Error> Record(const call::Context& ctx, uint32_t userID,
                                    const dto::HistoryAdd& add) const override {
    // The client sends only the target; user and time are filled in here. Upsert rather than a
    // plain insert lets a repeated view renew the target's entry.
    const model::History row{
        .ViewedAt = static_cast<uint32_t>(std::time(nullptr)), .UserID = userID, .TargetUID = add.TargetUID};
    if (auto recorded = repo_->Upsert(ctx, row); !recorded)
      return std::unexpected(internalErr(recorded.error()));
    return {};
  }

  std::expected<dto::Paged<dto::HistoryItem>, Error> ListPaged(const call::Context& ctx, uint32_t userID,
                                                               int64_t page, int64_t perPage) const override {
    auto rows = repo_->ListPaged(ctx, userID, page, perPage);
    if (!rows) return std::unexpected(internalErr(rows.error()));
    // Counted apart from the page, over the whole history, so a page past the end still carries
    // the real total with no items. A failed count fails the request even though the rows were
    // read.
    auto total = repo_->CountByUser(ctx, userID);
    if (!total) return std::unexpected(internalErr(total.error()));
    dto::Paged<dto::HistoryItem> result{{}, *total};
    result.Items.reserve(rows->size());
    for (const auto& row : *rows) result.Items.push_back(dto::HistoryItem{row.TargetUID, row.ViewedAt});
    return result;
  }

  std::expected<void, Error> Remove(const call::Context& ctx, uint32_t userID,
                                    std::string_view targetUID) const override {
    if (auto removed = repo_->Remove(ctx, userID, targetUID); !removed)
      return std::unexpected(internalErr(removed.error()));
    return {};
  }

  std::expected<void, Error> Clear(const call::Context& ctx, uint32_t userID) const override {
    if (auto cleared = repo_->Clear(ctx, userID); !cleared)
      return std::unexpected(internalErr(cleared.error()));
    return {};
  }

 private:
  std::shared_ptr<repository::HistoryRepository> repo_;
};

}  // namespace

std::shared_ptr<HistoryService> NewHistoryService(std::shared_ptr<repository::HistoryRepository> repo) {
  return std::make_shared<historyService>(std::move(repo));
}

}  // namespace service
