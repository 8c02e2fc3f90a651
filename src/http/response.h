#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/context.h"
#include "pkg/json/json.h"

namespace response {

inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";

/// Number of the last page: ceil(total / size), at least 1; 1 when size is 0 or less.
int64_t LastPage(int64_t total, int64_t size);

/// Writes an already-encoded JSON body with the status.
void writeJSON(http::Context& ctx, int status, std::string body);

/// {"data": data, "last_page": n}
template <class T>
void Page(http::Context& ctx, int status, const T& data, int64_t total, int64_t size) {
  using namespace json::literals;
  json::Writer w(ctx.takeBodyRoom());
  w.beginObject();
  w.key("data"_key);
  writeJson(w, data);
  w.key("last_page"_key);
  w.integer(LastPage(total, size));
  w.endObject();
  writeJSON(ctx, status, w.take());
}

/// {"data": value}
template <class T>
void Data(http::Context& ctx, int status, const T& value) {
  using namespace json::literals;
  json::Writer w(ctx.takeBodyRoom());
  w.beginObject();
  w.key("data"_key);
  writeJson(w, value);
  w.endObject();
  writeJSON(ctx, status, w.take());
}

/// {"error": message}, without stopping the chain.
void Error(http::Context& ctx, int status, std::string_view message);

/// Stops the chain, then renders {"error": message}.
void AbortError(http::Context& ctx, int status, std::string_view message);

}  // namespace response
