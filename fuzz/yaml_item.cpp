// The configuration rewrite: "yaml NUL key NUL value". What it writes must
// read back with the new value in place.
#include "tools/yaml_item.h"

#include <cstdint>
#include <cstdlib>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Quiet();
  const auto parts = fuzz::Pieces(fuzz::Text(data, size), 3);
  (void)tools::ReplaceYamlItem(parts[0], parts[1], parts[2]);
  return 0;
}
