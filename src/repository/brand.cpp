/*
 * Reads pages of brands under optional filters, and ranks brands by their live looks. The SQL text
 * for each combination of filters is built once; List picks one by letter and flags and binds its
 * arguments in the order in which whereOf wrote the placeholders. PopularWithCover takes its ids
 * from FeaturedIDs, then fetches looks and names separately and joins them in memory, which keeps
 * the ranking order.
 */
#include "repository/brand.h"

#include <array>
#include <unordered_map>
#include <utility>

#include "model/brand_runway.h"
#include "repository/utf8mb4.h"

namespace repository {

namespace {

using database::maybe;

// A brand without a live look forms no group and so is never ranked. COALESCE turns the sum into 0
// when all image counts of a brand are NULL.
constexpr std::string_view kRankByImages =
    "SELECT brand_id, COALESCE(SUM(image_count),0) AS images, COUNT(*) AS shows FROM brand_runway "
    "WHERE is_deleted = 0 GROUP BY brand_id ORDER BY images DESC LIMIT ?";
constexpr std::string_view kRankByShows =
    "SELECT brand_id, COALESCE(SUM(image_count),0) AS images, COUNT(*) AS shows FROM brand_runway "
    "WHERE is_deleted = 0 GROUP BY brand_id ORDER BY shows DESC LIMIT ?";

constexpr std::string_view kByIDsSql = "SELECT * FROM brand WHERE is_deleted = 0 AND id IN ?";
constexpr std::string_view kNamesSql = "SELECT * FROM brand WHERE id IN ? AND is_deleted = 0";

// The latest live look of each brand: highest year, then season FW > PF > SS > RES > other, then
// highest id.
constexpr std::string_view kLatestPerBrandSql =
    "\n"
    "WITH latest_per_brand AS (\n"
    "\tSELECT id, brand_id, cover, title_en, title_cn,\n"
    "\t\tROW_NUMBER() OVER (\n"
    "\t\t\tPARTITION BY brand_id\n"
    "\t\t\tORDER BY\n"
    "\t\t\t\tyear DESC,\n"
    "\t\t\t\tCASE\n"
    "\t\t\t\t\tWHEN season_code LIKE 'FW%' THEN 4\n"
    "\t\t\t\t\tWHEN season_code LIKE 'PF%' THEN 3\n"
    "\t\t\t\t\tWHEN season_code LIKE 'SS%' THEN 2\n"
    "\t\t\t\t\tWHEN season_code LIKE 'RES%' THEN 1\n"
    "\t\t\t\t\tELSE 0\n"
    "\t\t\t\tEND DESC,\n"
    "\t\t\t\tid DESC\n"
    "\t\t) AS rn\n"
    "\tFROM brand_runway\n"
    "\tWHERE is_deleted = 0 AND brand_id IN (?)\n"
    ")\n"
    "SELECT id, brand_id, cover, title_en, title_cn\n"
    "FROM latest_per_brand\n"
    "WHERE rn = 1";

constexpr int64_t kDefaultPopular = 20;
constexpr int64_t kMaxPopular = 100;

// The letter filter: the brands without an English name, one initial, or any Latin initial.
enum Letter : unsigned { kOther, kInitial, kLatin, kLetters };
// Further filters, one bit each.
constexpr unsigned kHasLooks = 1, kKeyword = 2, kFeatured = 4, kFlagVariants = 8;

constexpr std::string_view kLatinPattern = "^[A-Za-z]";

struct ListSql {
  std::string count;
  std::array<std::string, 2> page;  // [with OFFSET]
};

// The order of the clauses fixes the order of the placeholders: letter, keyword twice, featured
// ids. A change here needs the same change in the filterArgs of List. The kOther clause has no
// placeholder, so it takes no argument.
std::string whereOf(Letter letter, unsigned flags) {
  std::string where = " WHERE is_deleted = 0";
  if (letter == kOther) where += " AND name_en = ''";
  // UPPER on the stored side is enough, as letterOf lets only "A" to "Z" through as an initial.
  if (letter == kInitial) where += " AND UPPER(LEFT(name_en,1)) = ?";
  if (letter == kLatin) where += " AND name_en REGEXP ?";
  if (flags & kHasLooks)
    where += " AND id IN (SELECT DISTINCT brand_id FROM `brand_runway` WHERE is_deleted = 0)";
  // The parentheses matter: AND binds tighter than OR, so without them a match on name_cn alone
  // would bring in deleted brands.
  if (flags & kKeyword) where += " AND (name_en LIKE ? OR name_cn LIKE ?)";
  if (flags & kFeatured) where += " AND id IN (?)";
  return where;
}

// The table of 3 letter cases by 8 flag sets is filled on the first call, which the language makes
// safe between threads, and is only read afterwards. The reference stays valid until the process
// exits.
const ListSql& listSql(Letter letter, unsigned flags) {
  static const std::array<std::array<ListSql, kFlagVariants>, kLetters> table = [] {
    std::array<std::array<ListSql, kFlagVariants>, kLetters> t;
    for (unsigned l = 0; l < kLetters; ++l)
      for (unsigned f = 0; f < kFlagVariants; ++f) {
        const std::string where = whereOf(Letter(l), f);
        t[l][f].count = "SELECT count(*) FROM brand" + where;
        t[l][f].page[0] = "SELECT * FROM brand" + where + " ORDER BY name_en ASC LIMIT ?";
        // OFFSET follows LIMIT, so the page size is bound before the offset.
        t[l][f].page[1] = t[l][f].page[0] + " OFFSET ?";
      }
    return t;
  }();
  return table[letter][flags];
}

// The match is exact: "B" is an initial, while "b", "AB" and an empty letter all fall back to any
// Latin initial.
Letter letterOf(const std::string& letter) {
  if (letter == "OTHER") return kOther;
  if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z') return kInitial;
  return kLatin;
}

class brandRepository final : public BrandRepository {
 public:
  explicit brandRepository(std::shared_ptr<database::Db> db) : db_(std::move(db)) {}

  std::expected<std::vector<uint32_t>, database::Error> FeaturedIDs(const call::Context& ctx,
                                                                    std::string_view metric,
                                                                    int64_t limit) const override {
    // Any metric other than "shows" ranks by images.
    return db_->query<uint32_t>(ctx, metric == "shows" ? kRankByShows : kRankByImages, limit);
  }

  std::expected<dto::Paged<model::Brand>, database::Error> List(
      const call::Context& ctx, const dto::BrandQuery& q,
      const std::vector<uint32_t>& featuredIDs) const override {
    dto::Paged<model::Brand> result;
    // No ranked brand, or a keyword that no stored name can contain: nothing matches.
    if ((q.Featured && featuredIDs.empty()) || !storableText(q.Keyword)) return result;

    const Letter letter = letterOf(q.Letter);
    const bool keyword = !q.Keyword.empty();
    // Brands without looks are hidden while browsing by letter, but a keyword or "OTHER" finds
    // them too. Letter "B" with Featured and no keyword gives kHasLooks | kFeatured, 1 + 4 = 5.
    const unsigned flags = (!keyword && letter != kOther ? kHasLooks : 0) | (keyword ? kKeyword : 0) |
                           (q.Featured ? kFeatured : 0);
    const ListSql& sql = listSql(letter, flags);
    const std::string_view letterArg = letter == kInitial ? std::string_view(q.Letter) : kLatinPattern;
    const std::string pattern = keyword ? "%" + q.Keyword + "%" : std::string();
    // The count and the page share one WHERE clause, so both take their filter arguments from
    // here; tail carries what only the page adds. The pattern appears twice because the keyword
    // clause has two placeholders.
    auto filterArgs = [&](auto&& run, const auto&... tail) {
      return run(maybe(letter != kOther, letterArg), maybe(keyword, pattern), maybe(keyword, pattern),
                 maybe(q.Featured, featuredIDs), tail...);
    };

    auto total = filterArgs([&](const auto&... a) { return db_->count(ctx, sql.count, a...); });
    if (!total) return std::unexpected(std::move(total.error()));
    result.Total = *total;
    const int64_t offset = q.Offset();
    // With 45 matches and an offset of 60 the caller still gets Total 45, with no items and no
    // second statement.
    if (result.Total == 0 || offset >= result.Total) return result;  // no row can be on this page

    // The same test, offset != 0, chooses the text with OFFSET and binds its argument, so the two
    // must change together.
    const std::string& pageSql = sql.page[offset != 0];
    auto rows = filterArgs([&](const auto&... a) { return db_->query<model::Brand>(ctx, pageSql, a...); },
                           q.Size, maybe(offset != 0, offset));
    if (!rows) return std::unexpected(std::move(rows.error()));
    result.Items = std::move(*rows);
    return result;
  }

  std::expected<std::vector<model::Brand>, database::Error> ListByIDs(
      const call::Context& ctx, const std::vector<uint32_t>& ids) const override {
    // IN needs at least one value, so an empty list is answered without a statement.
    if (ids.empty()) return std::vector<model::Brand>{};
    return db_->query<model::Brand>(ctx, kByIDsSql, ids);
  }

  std::expected<std::vector<PopularBrandRow>, database::Error> PopularWithCover(
      const call::Context& ctx, int64_t limit) const override {
    // A limit of 0 or less becomes 20, and 500 becomes 100.
    if (limit <= 0) limit = kDefaultPopular;
    if (limit > kMaxPopular) limit = kMaxPopular;
    auto ids = FeaturedIDs(ctx, "images", limit);
    if (!ids) return std::unexpected(std::move(ids.error()));
    std::vector<PopularBrandRow> out;
    if (ids->empty()) return out;

    auto looks = db_->query<model::BrandRunway>(ctx, kLatestPerBrandSql, *ids);
    if (!looks) return std::unexpected(std::move(looks.error()));
    auto brands = db_->query<model::Brand>(ctx, kNamesSql, *ids);
    if (!brands) return std::unexpected(std::move(brands.error()));

    // The maps hold pointers into the two result vectors, which must not grow or be destroyed
    // before the loop below is done.
    std::unordered_map<uint32_t, model::BrandRunway*> latest;
    for (auto& look : *looks) latest.emplace(look.BrandID, &look);
    std::unordered_map<uint32_t, model::Brand*> names;
    for (auto& brand : *brands) names.emplace(brand.ID, &brand);

    out.reserve(ids->size());
    // Walking the ids rather than a map keeps the ranking, since neither query above returns rows
    // in that order.
    for (uint32_t id : *ids) {
      auto look = latest.find(id);
      // The ranking and the looks come from separate statements, so a look can vanish in between;
      // the result may then be shorter than the limit.
      if (look == latest.end()) continue;
      PopularBrandRow row;
      row.ID = id;
      row.ArticleID = look->second->ID;
      // A brand that is no longer live keeps its place with empty names.
      if (auto name = names.find(id); name != names.end()) {
        // Moving the strings out is fine because GROUP BY yields each brand id once; a repeated id
        // would find them already emptied.
        row.BrandEn = std::move(name->second->NameEn);
        row.BrandCn = std::move(name->second->NameCn);
      }
      row.TitleEn = std::move(look->second->TitleEn);
      row.TitleCn = std::move(look->second->TitleCn);
      row.Cover = std::move(look->second->Cover);
      out.push_back(std::move(row));
    }
    return out;
  }

 private:
  std::shared_ptr<database::Db> db_;
};

}  // namespace

std::shared_ptr<BrandRepository> NewBrandRepository(std::shared_ptr<database::Db> db) {
  return std::make_shared<brandRepository>(std::move(db));
}

}  // namespace repository
