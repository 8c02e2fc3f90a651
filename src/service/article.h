#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "dto/article.h"
#include "dto/paged.h"
#include "dto/query.h"
#include "pkg/call/context.h"
#include "repository/article.h"
#include "service/error.h"

namespace service {

/// 404 "文章不存在": no live runway look has the id.
inline const Error ErrArticleNotFound{404, "文章不存在"};

/// Runway looks as clients see them: public IDs, texts in the request's language, images.
class ArticleService {
 public:
  virtual ~ArticleService() = default;

  /// One live look (row id as decimal text) with all of its images; ErrArticleNotFound when none.
  virtual std::expected<dto::PublicArticleDetail, Error> Detail(const call::Context& ctx, std::string_view id,
                                                                std::string_view locale) const = 0;
  /// One page of looks by the normalised q, each with up to q.Images preview images other than its cover.
  virtual std::expected<dto::Paged<dto::PublicArticle>, Error> List(const call::Context& ctx,
                                                                    const dto::ArticleQuery& q) const = 0;
};

std::shared_ptr<ArticleService> NewArticleService(std::shared_ptr<repository::ArticleRepository> repo);

}  // namespace service
