#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dto/query.h"
#include "http/context.h"
#include "service/article.h"

namespace handler {

/// GET /api/v1/public/runway-looks and GET /api/v1/public/runway-looks/:id.
class ArticleHandler {
 public:
  explicit ArticleHandler(std::shared_ptr<service::ArticleService> service) : service_(std::move(service)) {}

  /// A page of 24 looks with up to six preview images each: {"data": [...], "last_page": n}.
  void List(http::Context& ctx) const;
  /// One look with all of its images: {"data": {...}}. Any type letter is accepted in the id.
  void Detail(http::Context& ctx) const;

  /// Cache key of a list request: every field of its normalised query.
  std::string ListKey(const http::Context& ctx) const;
  /// Cache key of a detail request: the look and the locale; nullopt when the id names no look.
  std::optional<std::string> DetailKey(const http::Context& ctx) const;

  /// The request's query, normalised: the one record both the answer and the cache key come from.
  dto::ArticleQuery parseListQuery(const http::Context& ctx) const;

 private:
  std::shared_ptr<service::ArticleService> service_;
};

std::unique_ptr<ArticleHandler> NewArticleHandler(std::shared_ptr<service::ArticleService> service);

}  // namespace handler
