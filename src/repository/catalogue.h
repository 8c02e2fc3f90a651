#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/db.h"
#include "pkg/call/context.h"

/// Pieces shared by the runway-look and street-snap repositories.
namespace repository {

/// The orders of a list: its own default order (what each list ranks first differs), or by year
/// either way. Indexes the lists' tables of ORDER BY clauses.
enum Sort : unsigned { kDefaultOrder, kYearAsc, kYearDesc, kSorts };

/// "year_asc" and "year_desc", compared exactly; any other text is the default order.
inline Sort sortOf(std::string_view sort) {
  if (sort == "year_asc") return kYearAsc;
  if (sort == "year_desc") return kYearDesc;
  return kDefaultOrder;
}

/// Images of several owners (looks or snaps), by owner row id, each list in display order.
template <class Image>
using ImagesByOwner = std::unordered_map<uint32_t, std::vector<Image>>;

/// The images of all the owners from one statement that binds the id list, grouped by the `owner`
/// column in the statement's order; no statement for no ids.
template <class Image>
std::expected<ImagesByOwner<Image>, database::Error> imagesByOwner(database::Db& db, const call::Context& ctx,
                                                                   database::Sql sql,
                                                                   const std::vector<uint32_t>& ids,
                                                                   uint32_t Image::*owner) {
  ImagesByOwner<Image> byOwner;
  if (ids.empty()) return byOwner;
  auto rows = db.query<Image>(ctx, sql, ids);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (Image& image : *rows) byOwner[image.*owner].push_back(std::move(image));
  return byOwner;
}

}  // namespace repository
