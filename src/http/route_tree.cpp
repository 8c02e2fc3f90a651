/*
 * Matches a request's method and decoded path to a chain of handlers and runs it. Groups put their
 * prefix and middlewares before a route and pass it to addRoute, which files it in its method's
 * tree. For a request, placementFor looks the route up to tell where it should run; serve looks it
 * up again, fills in the parameters and runs the chain, or falls back to a redirect or the 404
 * chain. Serving takes pointers into the trees, so registration has to be finished first.
 */
#include "http/route_tree.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "pkg/output/log_sink.h"

namespace http {

// A path tree per method: static segments first, then one ":name" child, then one "*name" tail.
struct Engine::Tree {
  // One position in the path. It ends an ordinary route only when hasHandlers is set; otherwise it
  // just leads to deeper segments or a catch-all.
  struct Node {
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> statics;
    std::string paramName;
    std::unique_ptr<Node> param;
    std::string catchAllName;
    HandlersChain catchAll;
    size_t catchAllRoute = Context::kNoRoute;
    bool hasCatchAll = false;
    Dispatch catchAllDispatch = Dispatch::Fiber;
    HandlersChain handlers;
    size_t route = Context::kNoRoute;  // index in the engine's route list
    bool hasHandlers = false;
    Dispatch dispatch = Dispatch::Fiber;
    IoProbe probe;
    WorkerPool* pool = nullptr;
    HandlersChain busy;
  };
  Node root;

  // Walks the path by segment and creates the nodes it lacks: /users/:id/posts becomes static
  // users, the parameter child, then static posts. A trailing slash leaves a last, empty segment,
  // stored as a static child with an empty name, so /a and /a/ are different routes.
  void add(std::string_view path, size_t routeIndex, HandlersChain handlers, Dispatch dispatch, IoProbe probe,
           WorkerPool* pool, HandlersChain busy) {
    if (path.empty() || path.front() != '/') throw std::invalid_argument("route path must begin with /");
    Node* node = &root;
    std::string_view rest = path.substr(1);
    while (true) {
      size_t slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      if (!seg.empty() && seg.front() == '*') {
        if (slash != std::string_view::npos) throw std::invalid_argument("catch-all must end the path");
        node->catchAllName = std::string(seg.substr(1));
        node->catchAll = std::move(handlers);
        node->catchAllRoute = routeIndex;
        node->hasCatchAll = true;
        node->catchAllDispatch = dispatch;
        return;
      }
      Node* child = nullptr;
      // A node has a single parameter child, so routes that share it must agree on its name:
      // /users/:id and /users/:uid/posts cannot both be added.
      if (!seg.empty() && seg.front() == ':') {
        if (!node->param) {
          node->param = std::make_unique<Node>();
          node->paramName = std::string(seg.substr(1));
        } else if (node->paramName != seg.substr(1)) {
          throw std::invalid_argument(fmt::format("conflicting parameter names in {}", path));
        }
        child = node->param.get();
      } else {
        for (auto& [name, n] : node->statics)
          if (name == seg) child = n.get();
        if (!child) {
          node->statics.emplace_back(std::string(seg), std::make_unique<Node>());
          child = node->statics.back().second.get();
        }
      }
      node = child;
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
    if (node->hasHandlers) throw std::invalid_argument(fmt::format("duplicate route {}", path));
    node->handlers = std::move(handlers);
    node->route = routeIndex;
    node->hasHandlers = true;
    node->dispatch = dispatch;
    node->probe = std::move(probe);
    node->pool = pool;
    node->busy = std::move(busy);
  }

  using Params = std::vector<std::pair<std::string, std::string>>;
  // The pointers lead into the tree's nodes. A null chain means no match; such results carry
  // IoThread, so placementFor needs no case of its own for them.
  struct Found {
    const HandlersChain* chain;
    Dispatch dispatch;
    const Node* route = nullptr;  ///< null for a catch-all
    size_t routeIndex = Context::kNoRoute;
    explicit operator bool() const { return chain != nullptr; }
  };

  // `rest` is the path after a "/", i.e. the remaining segments.
  static Found match(const Node& node, std::string_view rest, Params& params) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // A static match can still fail deeper down, and the search then goes on to the parameter and
    // the catch-all. With /users/me/posts and /users/:id, the path /users/me first reaches a
    // static node without handlers, then matches :id with the value me.
    for (const auto& [name, child] : node.statics) {
      if (name != seg) continue;
      if (auto h = descend(*child, last, rest, slash, params)) return h;
    }
    if (node.param && !seg.empty()) {
      params.emplace_back(node.paramName, std::string(seg));
      if (auto h = descend(*node.param, last, rest, slash, params)) return h;
      // A failed branch has already taken back its own entries, so this removes exactly the one
      // added above.
      params.pop_back();
    }
    if (node.hasCatchAll) {
      params.emplace_back(node.catchAllName, "/" + std::string(rest));
      return {&node.catchAll, node.catchAllDispatch, nullptr, node.catchAllRoute};
    }
    return {nullptr, Dispatch::IoThread};
  }

  static Found descend(const Node& child, bool last, std::string_view rest, size_t slash, Params& params) {
    if (last)
      return child.hasHandlers ? Found{&child.handlers, child.dispatch, &child, child.route}
                               : Found{nullptr, Dispatch::IoThread};
    return match(child, rest.substr(slash + 1), params);
  }

  Found find(std::string_view path, Params& params) const {
    if (path.empty() || path.front() != '/') return {nullptr, Dispatch::IoThread};
    params.clear();
    return match(root, path.substr(1), params);
  }
};

// The comparison is case-sensitive, and any other text, even an empty one, gives Debug.
Mode modeFromString(std::string_view mode) {
  if (mode == "release") return Mode::Release;
  if (mode == "test") return Mode::Test;
  return Mode::Debug;
}

// The new group gets its own copy of the chain, so middlewares added to the parent afterwards do
// not reach it.
RouterGroup RouterGroup::group(std::string_view relativePath, HandlersChain middlewares) const {
  auto combined = std::make_shared<HandlersChain>(*middlewares_);
  for (auto& m : middlewares) combined->push_back(std::move(m));
  return RouterGroup(engine_, fullPath(relativePath), std::move(combined));
}

// Affects only routes and groups made later, since both copy the chain.
void RouterGroup::use(HandlerFunc middleware) { middlewares_->push_back(std::move(middleware)); }

// Appends without adding a slash, and drops one when both sides have it: / and /users give /users,
// but /api and users give /apiusers.
std::string RouterGroup::fullPath(std::string_view relativePath) const {
  if (relativePath.empty()) return basePath_;
  std::string base = basePath_;
  if (!base.empty() && base.back() == '/' && relativePath.front() == '/') base.pop_back();
  return base + std::string(relativePath);
}

void RouterGroup::handle(std::string_view method, std::string_view relativePath, HandlersChain handlers,
                         Dispatch dispatch, IoProbe probe, OwnPool pool) const {
  HandlersChain chain = *middlewares_;
  for (auto& h : handlers) chain.push_back(std::move(h));
  engine_->addRoute(method, fullPath(relativePath), std::move(chain), dispatch, std::move(probe),
                    std::move(pool));
}

void RouterGroup::GET(std::string_view p, HandlersChain h, Dispatch d) const {
  handle("GET", p, std::move(h), d);
}
void RouterGroup::GET(std::string_view p, HandlersChain h, IoProbe probe) const {
  handle("GET", p, std::move(h), Dispatch::Fiber, std::move(probe));
}
void RouterGroup::HEAD(std::string_view p, HandlersChain h) const { handle("HEAD", p, std::move(h)); }
void RouterGroup::POST(std::string_view p, HandlersChain h) const { handle("POST", p, std::move(h)); }
void RouterGroup::POST(std::string_view p, HandlersChain h, OwnPool pool) const {
  handle("POST", p, std::move(h), Dispatch::Fiber, {}, std::move(pool));
}
void RouterGroup::DELETE(std::string_view p, HandlersChain h) const { handle("DELETE", p, std::move(h)); }

namespace {

// Quotes are replaced too, because the result stands inside a quoted href attribute.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Start-up lines: written through at once, so that they keep their place among the console's lines.
void debugLine(std::string line) {
  output::LogSink& sink = output::LogSink::stdoutSink();
  sink.write(std::move(line));
  sink.flush();
}

// Ends the 404 chain; a middleware that has already answered keeps its response.
void notFound(Context& ctx) {
  if (!ctx.written()) ctx.respond(404, "text/plain", "404 page not found");
}

}  // namespace

// global_ shares root_'s vector, so root_ must stay declared, and thus constructed, before it.
Engine::Engine(Mode mode)
    : mode_(mode), root_(this, "/", std::make_shared<HandlersChain>()), global_(root_.middlewares_) {
  noRoute_ = {notFound};
  // Both servers build an engine; one warning per process is enough.
  static std::once_flag warned;
  if (mode_ == Mode::Debug)
    std::call_once(warned, [] {
      debugLine(
          "[debug] server.mode is debug: routes are listed as they are registered and fault reports "
          "show the request; use release in production\n");
    });
}

// Defined here, where Tree is complete, as deleting the unique_ptrs in trees_ requires.
Engine::~Engine() = default;

void Engine::use(HandlerFunc middleware) {
  global_->push_back(std::move(middleware));
  // Rebuilt from the whole global chain each time so that notFound stays last.
  noRoute_ = *global_;
  noRoute_.push_back(notFound);
}

void Engine::addRoute(std::string_view method, std::string path, HandlersChain handlers, Dispatch dispatch,
                      IoProbe probe, OwnPool pool) {
  if (mode_ == Mode::Debug)
    debugLine(fmt::format("[debug] route {} {} ({} handler{})\n", method, path, handlers.size(),
                          handlers.size() == 1 ? "" : "s"));
  HandlersChain busy;
  if (pool.pool) {
    // Copies the global middlewares as they stand now; those of the route's own groups are left
    // out.
    busy = *global_;
    busy.push_back(std::move(pool.busy));
  }
  Tree* target = nullptr;
  for (auto& [m, t] : trees_)
    if (m == method) target = t.get();
  if (!target) target = trees_.emplace_back(std::string(method), std::make_unique<Tree>()).second.get();
  // routes_.size() is the index the route gets from the push_back below. If add throws, the route
  // is not listed and later indexes still agree.
  target->add(path, routes_.size(), std::move(handlers), dispatch, std::move(probe), pool.pool,
              std::move(busy));
  routes_.push_back({std::string(method), std::move(path)});
}

// A default Placement means the I/O thread, which covers unknown methods, unmatched paths and
// IoThread routes. A pool is considered before a probe; a catch-all has a null route and so uses
// neither.
Placement Engine::placementFor(Context& ctx) const {
  const Tree* t = tree(ctx.method());
  if (!t) return {};
  Tree::Params params;
  auto found = t->find(ctx.path(), params);
  const Tree::Node* route = found.route;
  ctx.setRoute(found.routeIndex);  // also for the busy answer of a full pool
  if (found.dispatch == Dispatch::IoThread) return {};
  if (route && route->pool) return {Dispatch::Fiber, route->pool, &route->busy};
  if (!route || !route->probe) return {found.dispatch};
  for (auto& [k, v] : params) ctx.addParam(std::move(k), std::move(v));
  const bool io = route->probe(ctx);
  ctx.clearParams();  // serve() adds them again
  return {io ? Dispatch::IoThread : Dispatch::Fiber};
}

// The context is given the chain's address, so the chain must outlive the run.
void Engine::serveChain(Context& ctx, const HandlersChain& chain) const {
  ctx.setHandlers(&chain);
  ctx.next();
}

const Engine::Tree* Engine::tree(std::string_view method) const {
  for (const auto& [m, t] : trees_)
    if (m == method) return t.get();
  return nullptr;
}

void Engine::serve(Context& ctx) const {
  Tree::Params params;
  if (const Tree* t = tree(ctx.method())) {
    std::string_view path = ctx.path();
    if (auto found = t->find(path, params)) {
      for (auto& [k, v] : params) ctx.addParam(std::move(k), std::move(v));
      ctx.setRoute(found.routeIndex);
      ctx.setHandlers(found.chain);
      ctx.next();
      return;
    }
    // A path that differs from a route only by a trailing slash is redirected, past every middleware.
    if (path.size() > 1) {
      std::string other =
          path.back() == '/' ? std::string(path.substr(0, path.size() - 1)) : std::string(path) + "/";
      if (t->find(other, params)) {
        // The lookup used the decoded path, but Location is built from the raw one so that its
        // escapes survive: /a%20b/ leads to /a%20b, with any query put back.
        std::string_view raw = ctx.rawPath();
        std::string location = raw.size() > 1 && raw.back() == '/'
                                   ? std::string(raw.substr(0, raw.size() - 1))
                                   : std::string(raw) + "/";
        if (!ctx.rawQuery().empty()) location += "?" + std::string(ctx.rawQuery());
        ctx.setHeader("Location", location);
        // A 307 makes the client repeat the same method and body, which a 301 does not guarantee
        // for methods other than GET.
        if (ctx.method() == "GET")
          ctx.respond(301, "text/html; charset=utf-8",
                      fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", htmlEscape(location)));
        else
          ctx.respond(307, "", "");
        return;
      }
    }
  }
  // Unknown methods end here too, so a known path requested with a method it has no route for gets
  // 404, not 405.
  ctx.setStatus(404);
  ctx.setHandlers(&noRoute_);
  ctx.next();
}

}  // namespace http
