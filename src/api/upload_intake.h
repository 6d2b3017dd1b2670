#pragma once
// Pieces of the upload intake that tests reach directly.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace api {

// The image type the file's first bytes show ("png", "jpeg", "gif",
// "webp"); none for anything else (SVG included: it may hold script).
std::optional<std::string_view> ImageKind(const std::filesystem::path& path);
// Whether the name's extension is one of the kind's.
bool ExtensionFits(std::string_view kind, const std::filesystem::path& name);

// The folder for uploads in progress: the configured one, made private
// (mode 0700, this user's, not a link; files a stopped server left there
// removed), or else a new private folder below the system's temporary
// directory; empty when none can be made.
std::filesystem::path PrivateUploadFolder(const std::string& configured);

}  // namespace api
