#pragma once
// The shape of a network server the framework would start itself. The
// program's services use the Service contract instead; no server of this
// shape is configured.
#include <any>
#include <string>
#include <string_view>

#include "framework/utils/errors/errors.h"

namespace framework::app {

// The kind of a framework server.
struct ServType {
  std::string value;
  // True for exactly the known kinds.
  bool Valid() const;
};

class Server {
 public:
  virtual ~Server() = default;
  virtual std::string Address() = 0;
  virtual void Handle(std::string_view name, std::any value) = 0;
  virtual errors::Status Init(std::any value) = 0;
  virtual bool IsStopped() = 0;
  virtual std::string Name() = 0;
  virtual errors::Status Start() = 0;
  virtual errors::Status Stop() = 0;
  virtual ServType Type() = 0;
};

}  // namespace framework::app
