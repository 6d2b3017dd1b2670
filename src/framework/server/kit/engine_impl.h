#pragma once
// Internals shared by the engine's source files.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/server/kit/engine.h"

namespace framework::server::kit {

struct Route {
  std::string method;
  std::string full_path;
  std::string name;
  HandlersChain chain;
  std::string static_prefix;  // non-empty for static directories
};

class Listener;
struct ListenerDeleter {
  void operator()(Listener* l) const;
};
using ListenerPtr = std::unique_ptr<Listener, ListenerDeleter>;

struct Engine::Impl {
  Options opts;
  std::vector<std::unique_ptr<Route>> routes;
  std::unordered_map<std::string, Route*> exact;  // method + ' ' + path
  std::vector<Route*> statics;                    // longest prefix first
  HandlersChain done;
  HandlersChain not_found;
  ListenerPtr listener;

  Route* Match(const std::string& method, const std::string& path) const;
};

// The handler behind a static directory.
HandlerFunc StaticFiles(std::string prefix, std::filesystem::path root);

// The socket side (the HTTP parser), kept out of every header.
ListenerPtr MakeListener(Engine& engine, const Options& opts);
errors::Result<int> ListenerBind(Listener& l, const std::string& host, int port);
errors::Status ListenerServe(Listener& l);
void ListenerStop(Listener& l);
void ListenerServeConnection(Listener& l, Transport& transport);

}  // namespace framework::server::kit
