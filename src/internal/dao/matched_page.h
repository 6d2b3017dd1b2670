#pragma once
// A list whose condition is checked on each candidate row (a part of a
// name) reads every candidate twice when it counts its matches and then
// looks for a page of them. Read once instead: the ids of all matches give
// the exact total and, newest first, every page. Past `most` matches the
// caller counts and pages apart, so one list holds at most that many ids.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/utils/errors/errors.h"
#include "tools/db/executor.h"
#include "tools/db/paginate.h"

namespace internal::dao {

struct MatchedPage {
  std::int64_t total = 0;
  std::vector<std::int64_t> ids;  // the page's, newest first
};

// `matches` selects the id (first column) of every match, without order or
// limit; it binds `args`. The ids newest first; nullopt: more than `most`.
framework::errors::Result<std::optional<std::vector<std::int64_t>>> AllMatches(
    tools::db::Executor& db, std::string_view matches, const std::vector<tools::db::Value>& args, std::size_t most);

// The page of `all` (newest first) and their number.
MatchedPage PageOf(const std::vector<std::int64_t>& all, const tools::db::Page& page);

}  // namespace internal::dao
