#include "repository/article.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"
#include "repository/catalogue.h"
#include "repository/utf8mb4.h"

namespace repository {

namespace {

using database::maybe;

constexpr std::string_view kFindSql =
    "SELECT brand_runway.id, brand_runway.brand_id, brand_runway.title_en, brand_runway.title_cn, "
    "brand_runway.description_en, brand_runway.description_cn, brand_runway.cover, "
    "b.name_en AS brand_name_en, b.name_cn AS brand_name_cn FROM brand_runway "
    "LEFT JOIN brand b ON b.id = brand_runway.brand_id AND b.is_deleted = 0 "
    "WHERE brand_runway.id = ? AND brand_runway.is_deleted = 0 ORDER BY brand_runway.id LIMIT 1";

constexpr std::string_view kImagesSql =
    "SELECT runway_id, image, name, sort_order FROM brand_runway_images "
    "WHERE runway_id IN ? AND is_deleted = 0 ORDER BY sort_order ASC, id ASC";

constexpr std::string_view kListImagesSql =
    "SELECT * FROM brand_runway_images WHERE runway_id = ? AND is_deleted = 0 "
    "ORDER BY sort_order ASC, id ASC";

// Filters of the list, one bit each; a brand filter is either one id or a list of them.
constexpr unsigned kBrandOne = 1, kBrandMany = 2, kCollection = 4, kSeason = 8, kYear = 16;
constexpr unsigned kFilterVariants = 32;

// The default order ("newest") ranks the season code within a year.
constexpr std::array<std::string_view, kSorts> kOrderBy = {
    " ORDER BY brand_runway.year DESC, CASE brand_runway.season_code WHEN 'FW' THEN 4 WHEN 'PF' THEN 3 "
    "WHEN 'SS' THEN 2 WHEN 'RES' THEN 1 ELSE 0 END DESC, brand_runway.id DESC",
    " ORDER BY brand_runway.year ASC, brand_runway.id ASC",
    " ORDER BY brand_runway.year DESC, brand_runway.id DESC",
};

// Every order is by year first. The rows up to the end of a page therefore lie within the years that
// the first (offset + size) rows in year order span: the count statement also finds that bound year
// from the year index, and the page is sorted from the looks of those years only, instead of from
// every live look (the default order ranks the season code, which no index order follows).
struct CountAndBound {
  int64_t Total = 0;
  int64_t Bound = 0;  ///< the last year the page can reach
  static constexpr auto Columns() {
    return std::tuple{database::col("total", &CountAndBound::Total),
                      database::col("bound_year", &CountAndBound::Bound)};
  }
};

bool descending(Sort sort) { return sort != kYearAsc; }

// The count statement and every page statement of one combination of filters.
struct ListSql {
  std::array<std::string, 2> count;                     // [descending]
  std::array<std::array<std::string, 2>, kSorts> page;  // [sort][with OFFSET]
};

std::string whereOf(unsigned filters) {
  std::string where = " WHERE brand_runway.is_deleted = 0";
  if (filters & kBrandOne) where += " AND brand_runway.brand_id = ?";
  if (filters & kBrandMany) where += " AND brand_runway.brand_id IN ?";
  if (filters & kCollection) where += " AND brand_runway.collection_type = ?";
  if (filters & kSeason) where += " AND brand_runway.season = ?";
  if (filters & kYear) where += " AND brand_runway.year = ?";
  return where;
}

// Built by appending: g++ 12 misreads chains of string + as overflowing the first operand.
std::string countOf(const std::string& where, bool desc) {
  std::string count = "SELECT count(*) AS total, (SELECT ";
  count.append(desc ? "MIN" : "MAX").append("(depth.year) FROM (SELECT brand_runway.year FROM brand_runway");
  count.append(where).append(" ORDER BY brand_runway.year ").append(desc ? "DESC" : "ASC");
  return count.append(" LIMIT ?) AS depth) AS bound_year FROM brand_runway").append(where);
}

// The page is picked by id alone from a covering index, then only its rows are read and joined with
// their brand, so neither the sort nor an offset reads whole rows.
std::string pageOf(const std::string& where, Sort sort, bool withOffset) {
  std::string page =
      "SELECT brand_runway.id, brand_runway.brand_id, brand_runway.title_en, brand_runway.title_cn, "
      "brand_runway.cover, brand_runway.image_count, b.name_en AS brand_name_en, b.name_cn AS brand_name_cn "
      "FROM (SELECT brand_runway.id FROM brand_runway";
  page.append(where).append(descending(sort) ? " AND brand_runway.year >= ?" : " AND brand_runway.year <= ?");
  page.append(kOrderBy[sort]).append(withOffset ? " LIMIT ? OFFSET ?" : " LIMIT ?");
  page.append(
      ") AS page JOIN brand_runway ON brand_runway.id = page.id "
      "LEFT JOIN brand b ON b.id = brand_runway.brand_id AND b.is_deleted = 0");
  return page.append(kOrderBy[sort]);
}

const ListSql& listSql(unsigned filters) {
  static const std::array<ListSql, kFilterVariants> table = [] {
    std::array<ListSql, kFilterVariants> t;
    for (unsigned f = 0; f < kFilterVariants; ++f) {
      const std::string where = whereOf(f);
      for (bool desc : {false, true}) t[f].count[desc] = countOf(where, desc);
      for (unsigned s = 0; s < kSorts; ++s)
        for (bool withOffset : {false, true}) t[f].page[s][withOffset] = pageOf(where, Sort(s), withOffset);
    }
    return t;
  }();
  return table[filters];
}

class articleRepository final : public ArticleRepository {
 public:
  explicit articleRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<model::RunwayRow, database::Error> FindByID(const call::Context& ctx,
                                                            std::string_view id) const override {
    return db_->first<model::RunwayRow>(ctx, kFindSql, id);
  }

  std::expected<RunwayImages, database::Error> ImagesByRunwayIDs(
      const call::Context& ctx, const std::vector<uint32_t>& ids) const override {
    return imagesByOwner(*db_, ctx, kImagesSql, ids, &model::BrandRunwayImage::RunwayID);
  }

  std::expected<dto::Paged<model::RunwayRow>, database::Error> List(
      const call::Context& ctx, const dto::ArticleQuery& q) const override {
    dto::Paged<model::RunwayRow> result;
    // Stored text is always valid for the column's character set, so such a filter matches nothing.
    if (!storableText(q.Collection) || !storableText(q.Season)) return result;

    const bool one = q.BrandIDs.size() == 1, many = q.BrandIDs.size() > 1;
    const bool collection = !q.Collection.empty(), season = !q.Season.empty(), year = q.Year != 0;
    const unsigned filters = (one ? kBrandOne : 0) | (many ? kBrandMany : 0) |
                             (collection ? kCollection : 0) | (season ? kSeason : 0) | (year ? kYear : 0);
    const ListSql& sql = listSql(filters);
    const Sort sort = sortOf(q.Sort);
    const uint32_t firstBrand = one ? q.BrandIDs.front() : 0;
    const auto filterArgs =
        std::tuple{maybe(one, firstBrand), maybe(many, q.BrandIDs), maybe(collection, q.Collection),
                   maybe(season, q.Season), maybe(year, q.Year)};
    const int64_t offset = q.Offset();
    const int64_t depth = offset > INT64_MAX - q.Size ? INT64_MAX : offset + q.Size;

    auto counted = std::apply(
        [&](const auto&... f) {
          return db_->first<CountAndBound>(ctx, sql.count[descending(sort)], f..., depth, f...);
        },
        filterArgs);
    if (!counted) return std::unexpected(std::move(counted.error()));
    result.Total = counted->Total;
    if (result.Total == 0 || offset >= result.Total) return result;  // no row can be on this page

    const std::string& pageSql = sql.page[sort][offset != 0];
    auto rows = std::apply(
        [&](const auto&... f) {
          return db_->query<model::RunwayRow>(ctx, pageSql, f..., counted->Bound, q.Size,
                                              maybe(offset != 0, offset));
        },
        filterArgs);
    if (!rows) return std::unexpected(std::move(rows.error()));
    result.Items = std::move(*rows);
    return result;
  }

  std::expected<std::vector<model::BrandRunwayImage>, database::Error> ListImages(
      const call::Context& ctx, std::string_view runwayID) const override {
    return db_->query<model::BrandRunwayImage>(ctx, kListImagesSql, runwayID);
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<ArticleRepository> NewArticleRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<articleRepository>(std::move(db));
}

}  // namespace repository
