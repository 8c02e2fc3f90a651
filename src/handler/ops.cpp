/*
 * Answers metrics scrapes and the liveness and readiness probes. Live is constant, Ready runs the
 * callback given at construction on each request, and Busy reports 503 without running it.
 */
#include "handler/ops.h"

#include "http/response.h"
#include "pkg/json/json.h"
#include "pkg/metrics/registry.h"

namespace handler {

namespace {

void notReady(http::Context& ctx, std::string_view reason) {
  std::string body = R"({"status":"not ready","reason":)";
  // The prefix ends right after the colon, because appendString adds the quotes and escapes the
  // reason.
  json::appendString(body, reason);
  body += '}';
  response::writeJSON(ctx, 503, body);
}

}  // namespace

void OpsHandler::Metrics(http::Context& ctx) const {
  ctx.respond(200, "text/plain; version=0.0.4; charset=utf-8", registry_.scrape());
}

void OpsHandler::Live(http::Context& ctx) const { response::writeJSON(ctx, 200, R"({"status":"ok"})"); }

void OpsHandler::Ready(http::Context& ctx) const {
  // The member with the underscore is the callback that finds a reason; the function without it
  // renders that reason.
  if (auto reason = notReady_()) return notReady(ctx, *reason);
  response::writeJSON(ctx, 200, R"({"status":"ready"})");
}

void OpsHandler::Busy(http::Context& ctx) { notReady(ctx, "another readiness check is running"); }

}  // namespace handler
