#pragma once
// The text of an errno value ("No such file or directory"), safe to call from
// any thread (strerror may share one buffer between threads).
#include <cstring>
#include <string>

namespace framework::tools {

inline std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r: the text is either a static one or written to buf.
  return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace framework::tools
