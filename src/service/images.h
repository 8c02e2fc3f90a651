#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "dto/article.h"

namespace service {

using PublicImages = std::optional<std::vector<dto::PublicArticleImage>>;

/// The public form of stored images (records with Image and Name), in their order; null when there
/// are none. The rows are consumed.
template <class Row>
PublicImages toPublicImages(std::vector<Row>& rows) {
  if (rows.empty()) return std::nullopt;
  std::vector<dto::PublicArticleImage> out;
  out.reserve(rows.size());
  for (Row& r : rows) out.push_back({std::move(r.Image), std::move(r.Name)});
  return out;
}

/// The preview of a list entry: the images other than the cover (when there is a cover), the first
/// `limit` of them; null when none is left. The rows are consumed.
template <class Row>
PublicImages previewImages(std::vector<Row>& rows, std::string_view cover, size_t limit) {
  std::vector<dto::PublicArticleImage> out;
  for (Row& r : rows) {
    if (out.size() >= limit) break;
    if (!cover.empty() && r.Image == cover) continue;
    out.push_back({std::move(r.Image), std::move(r.Name)});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace service
