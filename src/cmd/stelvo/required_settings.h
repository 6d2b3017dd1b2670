#pragma once
// Settings the server cannot run without and that only the installer can
// give: the stores' passwords and the recorder-control salt shared with the
// devices. The configuration the package writes leaves them empty.
#include <string>
#include <vector>

namespace framework::config {
class Store;
}

namespace stelvo {

// The required settings that are empty, by key, in the order checked. Each
// is read the way its reader reads it: the "mysql" and "redis" sections from
// the file alone, the "mqtt" keys with their environment override.
std::vector<std::string> EmptyRequiredSettings(const framework::config::Store& store);

// Logs one line per empty required setting and ends the process with status
// 1 when there is one.
void RefuseEmptyRequiredSettings(const framework::config::Store& store);

}  // namespace stelvo
