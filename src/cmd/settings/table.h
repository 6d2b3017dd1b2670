#pragma once
// The README's table of settings, written from the list.
#include <string>
#include <string_view>

namespace cmd::settings {

// The lines that mark the table in the README.
inline constexpr std::string_view kTableBegin = "<!-- settings table: begin -->";
inline constexpr std::string_view kTableEnd = "<!-- settings table: end -->";

// One Markdown row per setting, under a head; ends with a line feed.
std::string MarkdownTable();

}  // namespace cmd::settings
