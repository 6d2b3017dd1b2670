#pragma once
// Text, file and address helpers shared by the network backends.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/tools/strings.h"
#include "framework/utils/errors/errors.h"

namespace internal::network {

inline constexpr std::string_view kTag = "[NETWORK]";

std::string Trim(std::string_view s);
using framework::tools::ToLower;
// Cut at every occurrence of sep (an empty piece stands between two seps).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// The words between runs of blanks and tabs.
std::vector<std::string> Fields(std::string_view s);
// Cut at every run of blanks and colons; text starting with such a run gives
// an empty first piece.
std::vector<std::string> SplitBlanksColons(std::string_view s);
// Cut at every run of blanks (spaces only); a leading run gives an empty
// first piece.
std::vector<std::string> SplitSpaceRuns(std::string_view s);

// The text is an IP address (v4 or v6) written exactly as it prints back.
bool IsCanonicalIP(std::string_view s);
// Dotted IPv4 "a.b.c.d" and nothing else.
bool IsDottedIPv4(std::string_view s);
// The number of leading one bits of a dotted mask, when its ones are
// contiguous from the top (0.0.0.0 gives 0).
std::optional<int> ContiguousPrefix(std::string_view mask);
// "a.b.c.d" of the prefix length.
std::string PrefixToMask(int prefix);
// Card names as the route script may carry them.
bool IsSafeCardName(std::string_view name);

struct DirEntry {
  std::string Name;
  bool IsDir = false;
};
// The entries of a directory (without "." and ".."), sorted by name.
framework::errors::Result<std::vector<DirEntry>> ListDir(const std::filesystem::path& dir);
framework::errors::Result<std::string> ReadFile(const std::filesystem::path& path);
// Opens for writing (created with `mode` when missing, through symbolic links),
// truncates and writes in place: for files that may be bind mounts or links.
framework::errors::Status WriteInPlace(const std::filesystem::path& path, std::string_view text, mode_t mode);
// The file's bytes copied over `to` (created 0644 when missing, mode kept).
framework::errors::Status CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// "cat <path>" done by reading the file: the command's error text when it
// cannot be read ("exit status 1").
framework::errors::Result<std::string> CatFile(const std::filesystem::path& path);

// The way Go prints a list of texts: "[a b c]".
std::string ListText(const std::vector<std::string>& list);

}  // namespace internal::network
