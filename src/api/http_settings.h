#pragma once
// The HTTP layer's limits as the configuration's "http" section sets them.
#include "framework/config/config.h"
#include "framework/server/kit/engine.h"

namespace api {

// The options with each "http.*" key that is set (and above zero) in
// place of its value:
//   maxConnections, maxConnectionsPerAddress, maxHeaderCount,
//   maxHeaderBytes, minBodyRate (bytes per second), headerTimeout (a
//   duration); and trustedProxies (addresses or CIDR ranges; an entry that
//   is neither is logged and left out).
framework::server::kit::Options WithHttpSettings(framework::server::kit::Options options,
                                                 const framework::config::Store& config);

}  // namespace api
