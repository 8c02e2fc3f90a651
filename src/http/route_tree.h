#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace http {

enum class Mode { Debug, Release, Test };

/// Where a route's chain runs: in a fiber on the connection's I/O thread (it may wait, e.g. for the
/// database, while the thread serves others), or right on the I/O thread (it never waits: health
/// checks and the like).
enum class Dispatch { Fiber, IoThread };

/// For a route that runs in a fiber: whether this request will not wait after all (e.g. its answer is
/// at hand) and may run on the I/O thread without one. It may leave what it found in the context for
/// the chain, and sees the route's parameters.
using IoProbe = std::function<bool(Context&)>;

class Engine;
class WorkerPool;

/// A pool of its own for a route whose work blocks a thread and must never hold up the other routes
/// (password checks). Its
/// chain runs there; when the pool's queue is full, `busy` answers at once on the I/O thread, after the
/// global middlewares.
struct OwnPool {
  WorkerPool* pool = nullptr;
  HandlerFunc busy;
};

/// Where a request is served: on the I/O thread, in a fiber there, or on a route's own pool.
struct Placement {
  Dispatch dispatch = Dispatch::IoThread;
  WorkerPool* pool = nullptr;           ///< a route's own pool; null: a fiber
  const HandlersChain* busy = nullptr;  ///< the chain that answers when `pool` is full
};

/// A route group: a path prefix and the middlewares that run before its routes' handlers.
class RouterGroup {
 public:
  RouterGroup group(std::string_view relativePath, HandlersChain middlewares = {}) const;
  void use(HandlerFunc middleware);
  void GET(std::string_view relativePath, HandlersChain handlers, Dispatch dispatch = Dispatch::Fiber) const;
  /// A fiber route that runs on the I/O thread without a fiber for the requests that `probe` accepts.
  void GET(std::string_view relativePath, HandlersChain handlers, IoProbe probe) const;
  void HEAD(std::string_view relativePath, HandlersChain handlers) const;
  void POST(std::string_view relativePath, HandlersChain handlers) const;
  /// A POST route whose chain runs on a pool of its own.
  void POST(std::string_view relativePath, HandlersChain handlers, OwnPool pool) const;
  void DELETE(std::string_view relativePath, HandlersChain handlers) const;
  void handle(std::string_view method, std::string_view relativePath, HandlersChain handlers,
              Dispatch dispatch = Dispatch::Fiber, IoProbe probe = {}, OwnPool pool = {}) const;
  std::string fullPath(std::string_view relativePath) const;

 private:
  friend class Engine;
  RouterGroup(Engine* engine, std::string basePath, std::shared_ptr<HandlersChain> middlewares)
      : engine_(engine), basePath_(std::move(basePath)), middlewares_(std::move(middlewares)) {}
  Engine* engine_;
  std::string basePath_;
  std::shared_ptr<HandlersChain> middlewares_;
};

/// Routes requests by method and decoded path; built once at start, then only read.
class Engine {
 public:
  explicit Engine(Mode mode);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// Middleware that runs for every request, also for unknown paths. Call before adding routes.
  void use(HandlerFunc middleware);
  RouterGroup& root() { return root_; }
  RouterGroup group(std::string_view relativePath, HandlersChain middlewares = {}) {
    return root_.group(relativePath, std::move(middlewares));
  }
  Mode mode() const { return mode_; }

  /// Routes one request: runs the matching chain, the 404 chain, or writes a trailing-slash redirect.
  void serve(Context& ctx) const;
  /// How the request will be served: routes marked IoThread, requests their route's probe accepts,
  /// unknown paths and redirects (global middlewares never block) run on the I/O thread.
  Placement placementFor(Context& ctx) const;
  /// Runs a chain found by placementFor (the busy answer of a route's full pool).
  void serveChain(Context& ctx, const HandlersChain& chain) const;

  void addRoute(std::string_view method, std::string path, HandlersChain handlers, Dispatch dispatch,
                IoProbe probe = {}, OwnPool pool = {});

  struct Route {
    std::string method;
    std::string path;  ///< as registered, with its ":name" and "*name" segments
  };
  /// Every route, in the order added.
  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Tree;
  Mode mode_;
  RouterGroup root_;
  std::shared_ptr<HandlersChain> global_;
  HandlersChain noRoute_;
  std::vector<std::pair<std::string, std::unique_ptr<Tree>>> trees_;
  std::vector<Route> routes_;
  const Tree* tree(std::string_view method) const;
};

/// The mode's name for the console: "debug", "release" or "test".
Mode modeFromString(std::string_view mode);

}  // namespace http
