/*
 * Serves three feeds, each from its own service: hot brands, the runway index and popular street
 * snaps. The list sizes passed from here are fixed, so the locale is the only thing these handlers
 * read from the request, and it is enough to tell apart the variants of one feed.
 */
#include "handler/ssg.h"

#include "handler/helpers.h"
#include "http/response.h"

namespace handler {

namespace {

constexpr int64_t kHotBrands = 30;
constexpr int64_t kPopularSnaps = 20;

}  // namespace

void SSGHandler::HotBrands(http::Context& ctx) const {
  auto brands = brands_->Hot(ctx.call(), kHotBrands, parseLocale(ctx));
  if (!brands) return fail(ctx, brands.error());
  response::Data(ctx, 200, *brands);
}

void SSGHandler::IndexRunway(http::Context& ctx) const {
  auto index = index_->Runway(ctx.call(), parseLocale(ctx));
  if (!index) return fail(ctx, index.error());
  response::Data(ctx, 200, *index);
}

void SSGHandler::StreetSnapPopular(http::Context& ctx) const {
  // No locale is passed, so this feed is the same for both languages.
  auto snaps = snaps_->Popular(ctx.call(), kPopularSnaps);
  if (!snaps) return fail(ctx, snaps.error());
  response::Data(ctx, 200, *snaps);
}

// The key does not name the feed: hot brands and the runway index both give "en" for an English
// request, so a cache holding both must separate them by other means.
std::string SSGHandler::LocaleKey(const http::Context& ctx) const { return parseLocale(ctx); }

std::unique_ptr<SSGHandler> NewSSGHandler(std::shared_ptr<service::BrandService> brands,
                                          std::shared_ptr<service::IndexService> index,
                                          std::shared_ptr<service::StreetSnapService> snaps) {
  return std::make_unique<SSGHandler>(std::move(brands), std::move(index), std::move(snaps));
}

}  // namespace handler
