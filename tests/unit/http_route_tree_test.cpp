/*
 * Checks how the engine picks a route, which middleware runs on the way, and what is answered when
 * nothing matches. The fixture builds one small API whose middleware adds a letter to a shared
 * trail, and whose handlers answer with their own name and path parameter, so one response shows
 * both the route and the chain taken. The later tests build engines of their own for the route
 * listing and for aborting, and the last reads query strings without an engine.
 */
#include <gtest/gtest.h>

#include "http/route_tree.h"
#include "pkg/output/log_sink.h"
#include "support/request.h"

namespace {

using testing_support::makeRequest;

struct Served {
  int status;
  std::string body;
  std::string location;
  std::string trail;
  std::string param;
};

class RouteTreeTest : public ::testing::Test {
 protected:
  RouteTreeTest() : engine_(http::Mode::Test) {
    // Global middleware marks "g" and the public group's marks "p", so a trail of "gp" shows both
    // ran, in that order. Each must call next itself to go on.
    engine_.use([this](http::Context& ctx) {
      trail_ += "g";
      ctx.next();
    });
    auto api = engine_.group("/api/v1");
    api.GET("/health", {named("health")});
    auto pub = api.group("/public", {[this](http::Context& ctx) {
                           trail_ += "p";
                           ctx.next();
                         }});
    pub.GET("/runway-looks", {named("list")});
    // This path lies under /public but is registered on api, so the public group's middleware does
    // not run for it: middleware follows the group object, not the path.
    api.GET("/public/runway-looks/:id", {named("detail")});
    auto auth = api.group("/auth");
    auth.POST("/favorites/check", {named("check")});
    // The fixed "check" above is a POST route only. A DELETE of /favorites/check therefore lands
    // here with "check" as the parameter.
    auth.DELETE("/favorites/:target_uid", {named("remove")});
    auth.DELETE("/history", {named("clear")});
    engine_.root().GET("/uploads/*filepath", {named("file")});
  }

  // Answers "name:parameter", trying the three parameter names the routes use; a route without one
  // leaves nothing after the colon.
  http::HandlerFunc named(std::string name) {
    return [this, name](http::Context& ctx) {
      std::string param(ctx.param("id"));
      if (param.empty()) param = ctx.param("target_uid");
      if (param.empty()) param = ctx.param("filepath");
      ctx.respond(200, "text/plain", name + ":" + param);
    };
  }

  Served serve(std::string method, std::string target) {
    // The trail belongs to the fixture and outlives a request, so it is cleared to hold the marks
    // of this one alone.
    trail_.clear();
    http::Context ctx;
    makeRequest(ctx, std::move(method), std::move(target));
    engine_.serve(ctx);
    return {ctx.status(), ctx.responseBody(), std::string(ctx.responseHeader("Location")), trail_, ""};
  }

  http::Engine engine_;
  std::string trail_;
};

TEST_F(RouteTreeTest, MatchesRoutesWithParametersOnTheDecodedPath) {
  // The query is cut off before matching and escapes in a parameter are decoded, so "a%20b"
  // arrives as "a b". A catch-all keeps its leading slash and also matches with nothing after it.
  struct Case {
    std::string method, target, body, trail;
  } cases[] = {
      {"GET", "/api/v1/health", "health:", "g"},
      {"GET", "/api/v1/public/runway-looks?page=2", "list:", "gp"},
      {"GET", "/api/v1/public/runway-looks/r00abc", "detail:r00abc", "g"},
      {"GET", "/api/v1/public/runway-looks/a%20b", "detail:a b", "g"},
      {"POST", "/api/v1/auth/favorites/check", "check:", "g"},
      {"DELETE", "/api/v1/auth/favorites/check", "remove:check", "g"},
      {"GET", "/uploads/a/b.jpg", "file:/a/b.jpg", "g"},
      {"GET", "/uploads/", "file:/", "g"},
  };
  for (const auto& c : cases) {
    auto r = serve(c.method, c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.trail, c.trail) << c.target;
  }
}

TEST_F(RouteTreeTest, UnknownPathsAndOtherMethodsAnswerThePlainNotFoundAfterGlobalMiddleware) {
  // A known path under another method is a plain 404, not a 405, and a GET route does not answer
  // HEAD. "/api/v1/public" is only a prefix of routes.
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/nope"}, {"POST", "/api/v1/health"}, {"HEAD", "/api/v1/health"},
           {"GET", "/api/v1/public"}}) {
    auto r = serve(method, target);
    EXPECT_EQ(r.status, 404) << method << " " << target;
    EXPECT_EQ(r.body, "404 page not found") << target;
    EXPECT_EQ(r.trail, "g") << target;
  }
}

TEST_F(RouteTreeTest, TrailingSlashMismatchRedirectsWithoutMiddleware) {
  // The redirect is decided before any middleware runs, hence the empty trail, and it keeps the
  // query.
  auto get = serve("GET", "/api/v1/health/?x=1");
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.location, "/api/v1/health?x=1");
  EXPECT_EQ(get.trail, "");

  auto post = serve("POST", "/api/v1/auth/favorites/check/");
  // 307 makes the client repeat the same method and body, where after a 301 many turn a POST into
  // a GET.
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.location, "/api/v1/auth/favorites/check");

  auto list = serve("GET", "/api/v1/public/runway-looks/");
  EXPECT_EQ(list.status, 301);
  EXPECT_EQ(list.location, "/api/v1/public/runway-looks");

  // The slash can also be missing: the catch-all needs it, so here the redirect adds one.
  auto dir = serve("GET", "/uploads");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.location, "/uploads/");

  auto del = serve("DELETE", "/api/v1/auth/history/");
  // "/history/" is a ":target_uid" candidate with an empty segment: no route, so it redirects.
  EXPECT_EQ(del.status, 307);
  EXPECT_EQ(del.location, "/api/v1/auth/history");
}

TEST(RouteLinesTest, DebugModeListsEachRouteWithItsChainOthersStaySilent) {
  for (const auto mode : {http::Mode::Debug, http::Mode::Release, http::Mode::Test}) {
    // Lines other tests left in the log's queue must not land in the capture.
    output::LogSink::stdoutSink().flush();
    testing::internal::CaptureStdout();
    {
      http::Engine engine(mode);
      auto noop = [](http::Context&) {};
      engine.group("/api", {[](http::Context& ctx) { ctx.next(); }}).GET("/health", {noop});
      engine.root().POST("/login", {noop});
      // Lines wait in the sink's queue, so they must be written out before the capture ends or the
      // debug case would find nothing.
      output::LogSink::stdoutSink().flush();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (mode == http::Mode::Debug) {
      // The count takes in the group's middleware as well as the handler itself, hence 2 here and
      // 1 for /login.
      EXPECT_NE(out.find("[debug] route GET /api/health (2 handlers)\n"), std::string::npos) << out;
      EXPECT_NE(out.find("[debug] route POST /login (1 handler)\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

// The guard aborts without calling next, so the second handler never adds to the trail. Control
// still returns to the global middleware, which closes its bracket: "log(guard)".
TEST(RouterAbortTest, AbortStopsLaterHandlersButEarlierOnesFinish) {
  http::Engine engine(http::Mode::Test);
  std::string trail;
  engine.use([&](http::Context& ctx) {
    trail += "log(";
    ctx.next();
    trail += ")";
  });
  engine.root().GET("/x", {[&](http::Context& ctx) {
                             trail += "guard";
                             ctx.abort();
                             ctx.respond(401, "", "");
                           },
                           [&](http::Context&) { trail += "handler"; }});
  http::Context ctx;
  testing_support::makeRequest(ctx, "GET", "/x");
  engine.serve(ctx);
  EXPECT_EQ(trail, "log(guard)");
  EXPECT_EQ(ctx.status(), 401);
}

TEST(QueryStringTest, FirstValueDecodedAndBrokenPairsSkipped) {
  http::Context ctx;
  // "%zz" is no valid escape, so that pair is dropped and the later c=ok becomes the first value.
  // A name without "=" has an empty value, which differs from the nullopt of a name that is not
  // there.
  testing_support::makeRequest(ctx, "GET", "/x?a=1&a=2&b=x+y%21&c=%zz&c=ok&d&=e&[f]=|\"");
  EXPECT_EQ(ctx.query("a"), "1");
  EXPECT_EQ(ctx.query("b"), "x y!");
  EXPECT_EQ(ctx.query("c"), "ok");
  EXPECT_EQ(ctx.query("d"), "");
  EXPECT_EQ(ctx.query("[f]"), "|\"");
  EXPECT_EQ(ctx.query("zz"), std::nullopt);
}

}  // namespace
