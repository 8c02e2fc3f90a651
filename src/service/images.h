#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dto/article.h"
#include "dto/paged.h"
#include "service/error.h"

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

/// The public page of a repository page: each row made public by `toPublic`, in row order, then
/// given up to `limit` preview images. `imagesByIDs` reads the images of all rows at once (a map
/// from row id to image rows); an entry without images keeps null, and a failed read is an
/// internal error. The rows are consumed.
template <class Row, class ToPublic, class ImagesByIDs>
auto withPreviews(dto::Paged<Row>& rows, int64_t limit, ToPublic toPublic, ImagesByIDs imagesByIDs)
    -> std::expected<dto::Paged<std::invoke_result_t<ToPublic&, Row&>>, Error> {
  dto::Paged<std::invoke_result_t<ToPublic&, Row&>> out;
  out.Total = rows.Total;
  out.Items.reserve(rows.Items.size());
  std::vector<uint32_t> ids;
  ids.reserve(rows.Items.size());
  for (Row& r : rows.Items) {
    ids.push_back(r.ID);
    out.Items.push_back(toPublic(r));
  }
  if (limit <= 0 || ids.empty()) return out;

  auto images = imagesByIDs(ids);
  if (!images) return std::unexpected(internalErr(images.error()));
  for (size_t i = 0; i < ids.size(); ++i)
    if (auto found = images->find(ids[i]); found != images->end())
      out.Items[i].Images = previewImages(found->second, out.Items[i].Cover, static_cast<size_t>(limit));
  return out;
}

}  // namespace service
