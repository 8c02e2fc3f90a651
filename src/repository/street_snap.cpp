/*
 * Reads street snaps and their images, leaving out rows marked deleted. Fixed lookups use the
 * constant statements below, while List picks its count and page statements from a table built
 * once for every mix of filters, sort and offset. Values are always bound, never pasted into the
 * SQL, so the argument order has to follow the placeholders.
 */
#include "repository/street_snap.h"

#include <array>
#include <string>

#include "repository/catalogue.h"
#include "repository/utf8mb4.h"

namespace repository {

namespace {

using database::maybe;

constexpr std::string_view kFindSql =
    "SELECT * FROM street_snap WHERE id = ? AND is_deleted = 0 ORDER BY street_snap.id LIMIT 1";

// snap_id must stay among the columns, since imagesByOwner groups by it. Ordering across all snaps
// is enough: rows are appended as they arrive, so each snap's list keeps sort_order, with id
// settling ties.
constexpr std::string_view kImagesSql =
    "SELECT snap_id, image, name, sort_order FROM street_snap_images "
    "WHERE snap_id IN ? AND is_deleted = 0 ORDER BY sort_order ASC, id ASC";

constexpr std::string_view kListImagesSql =
    "SELECT * FROM street_snap_images WHERE snap_id = ? AND is_deleted = 0 "
    "ORDER BY sort_order ASC, id ASC";

constexpr std::string_view kPopularSql =
    "SELECT * FROM street_snap WHERE is_deleted = 0 ORDER BY image_count DESC, id DESC LIMIT ?";

// Filters of the list, one bit each.
constexpr unsigned kYear = 1, kCity = 2, kFilterVariants = 4;

// The default order puts the snaps with the most stored images first.
constexpr std::array<std::string_view, kSorts> kOrderBy = {
    " ORDER BY street_snap.image_count DESC, street_snap.id DESC",
    " ORDER BY street_snap.year ASC, street_snap.id ASC",
    " ORDER BY street_snap.year DESC, street_snap.id DESC",
};

// The statements for one filter mix. The count and the pages share the same WHERE text, so Total
// and Items are filtered alike.
struct ListSql {
  std::string count;
  std::array<std::array<std::string, 2>, kSorts> page;  // [sort][with OFFSET]
};

// Takes filter bits from 0 to 3; a larger value would index past the table. The static is built on
// the first call, thread-safely, and lives until the program ends, so the returned reference stays
// valid. With both filters, kYearDesc and an offset, the text is the WHERE with year and city,
// then year DESC, id DESC, LIMIT ? OFFSET ?.
const ListSql& listSql(unsigned filters) {
  static const std::array<ListSql, kFilterVariants> table = [] {
    std::array<ListSql, kFilterVariants> t;
    for (unsigned f = 0; f < kFilterVariants; ++f) {
      std::string where = " WHERE is_deleted = 0";
      // Year before city is also the order in which List binds them; change both together.
      if (f & kYear) where += " AND year = ?";
      if (f & kCity) where += " AND city = ?";
      t[f].count = "SELECT count(*) FROM street_snap" + where;
      for (unsigned s = 0; s < kSorts; ++s) {
        t[f].page[s][0] = "SELECT * FROM street_snap" + where + std::string(kOrderBy[s]) + " LIMIT ?";
        t[f].page[s][1] = t[f].page[s][0] + " OFFSET ?";
      }
    }
    return t;
  }();
  return table[filters];
}

class streetSnapRepository final : public StreetSnapRepository {
 public:
  explicit streetSnapRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<model::StreetSnap, database::Error> FindByID(const call::Context& ctx,
                                                             std::string_view id) const override {
    return db_->first<model::StreetSnap>(ctx, kFindSql, id);
  }

  std::expected<SnapImages, database::Error> ImagesBySnapIDs(
      const call::Context& ctx, const std::vector<uint32_t>& ids) const override {
    return imagesByOwner(*db_, ctx, kImagesSql, ids, &model::StreetSnapImage::SnapID);
  }

  std::expected<dto::Paged<model::StreetSnap>, database::Error> List(
      const call::Context& ctx, const dto::StreetSnapQuery& q) const override {
    // Starts as an empty page, which the early returns below hand back as a success.
    dto::Paged<model::StreetSnap> result;
    // Stored text is always valid for the column's character set, so such a city matches nothing.
    if (!storableText(q.City)) return result;

    // Year 0 and an empty city mean no filter, so neither can be searched for.
    const bool year = q.Year != 0, city = !q.City.empty();
    const ListSql& sql = listSql((year ? kYear : 0) | (city ? kCity : 0));
    // Passes the optional filters first and the tail after them, so the count and the page query
    // bind the same values in placeholder order.
    auto filterArgs = [&](auto&& run, const auto&... tail) {
      return run(maybe(year, q.Year), maybe(city, q.City), tail...);
    };

    auto total = filterArgs([&](const auto&... a) { return db_->count(ctx, sql.count, a...); });
    if (!total) return std::unexpected(std::move(total.error()));
    result.Total = *total;
    const int64_t offset = q.Offset();
    // Total is still reported: with 45 matches and an offset of 60 the caller gets no items but a
    // Total of 45.
    if (result.Total == 0 || offset >= result.Total) return result;  // no row can be on this page

    // The offset flag picks the text with or without OFFSET, and the same condition decides on the
    // offset argument below, which keeps placeholders and arguments equal in number.
    const std::string& pageSql = sql.page[sortOf(q.Sort)][offset != 0];
    auto rows =
        filterArgs([&](const auto&... a) { return db_->query<model::StreetSnap>(ctx, pageSql, a...); },
                   q.Size, maybe(offset != 0, offset));
    if (!rows) return std::unexpected(std::move(rows.error()));
    result.Items = std::move(*rows);
    return result;
  }

  std::expected<std::vector<model::StreetSnapImage>, database::Error> ListImages(
      const call::Context& ctx, std::string_view snapID) const override {
    return db_->query<model::StreetSnapImage>(ctx, kListImagesSql, snapID);
  }

  // The limit is bound as given, so keeping it in a sensible range is up to the caller.
  std::expected<std::vector<model::StreetSnap>, database::Error> Popular(const call::Context& ctx,
                                                                         int64_t limit) const override {
    return db_->query<model::StreetSnap>(ctx, kPopularSql, limit);
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<StreetSnapRepository> NewStreetSnapRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<streetSnapRepository>(std::move(db));
}

}  // namespace repository
