#include <string_view>

#include "framework/broker/connection.h"

namespace framework::broker {

bool TopicMatches(std::string_view filter, std::string_view topic) {
  // Wildcards at the first level do not match topics starting with '$'.
  if (!topic.empty() && topic.front() == '$' && !filter.empty() && (filter.front() == '+' || filter.front() == '#'))
    return false;
  std::size_t fi = 0, ti = 0;
  for (;;) {
    std::size_t fe = filter.find('/', fi);
    std::string_view flevel = filter.substr(fi, fe == std::string_view::npos ? std::string_view::npos : fe - fi);
    if (flevel == "#") return true;
    std::size_t te = topic.find('/', ti);
    std::string_view tlevel = topic.substr(ti, te == std::string_view::npos ? std::string_view::npos : te - ti);
    if (flevel != "+" && flevel != tlevel) return false;
    bool fend = fe == std::string_view::npos, tend = te == std::string_view::npos;
    if (fend && tend) return true;
    if (tend) {
      // "a/#" also matches "a".
      return filter.substr(fe + 1) == "#";
    }
    if (fend) return false;
    fi = fe + 1;
    ti = te + 1;
  }
}

}  // namespace framework::broker
