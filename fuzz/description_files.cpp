// What recording devices drop into the FTP tree: the two description files
// (decoded into their records), their time texts and the folder name.
// The first byte picks the reader.
#include <cstdint>

#include "framework/utils/json/json.h"
#include "fuzz_util.h"
#include "internal/protocol/description_file.h"
#include "internal/watcher/description.h"

namespace {

namespace p = internal::protocol;
namespace w = internal::watcher;

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    [](std::string_view t) { (void)framework::json::Decode<p::WatcherFileMetaFile>(t); },
    [](std::string_view t) { (void)framework::json::Decode<p::InfoJsonFile>(t); },
    [](std::string_view t) { (void)w::parseFileTime(t); },
    [](std::string_view t) { (void)w::parseInfoFileTime(t); },
    [](std::string_view t) { (void)w::parseFileDir(t); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  if (size == 0) return 0;
  kReaders[data[0] % std::size(kReaders)](fuzz::Text(data + 1, size - 1));
  return 0;
}
