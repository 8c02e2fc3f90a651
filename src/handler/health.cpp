/*
 * Answers a health probe with constant text and asks no service.
 */
#include "handler/health.h"

#include "http/response.h"

namespace handler {

void HealthHandler::Check(http::Context& ctx) const { response::writeJSON(ctx, 200, R"({"status":"ok"})"); }

}  // namespace handler
