#pragma once
// A list whose condition is checked on each candidate row (a part of a
// name) reads every candidate twice when it counts its matches and then
// looks for a page of them. Read once instead: the ids of all matches give
// the exact total and, newest first, the page. Past `most` matches the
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
// limit; it binds `args`. nullopt: more than `most` matches.
framework::errors::Result<std::optional<MatchedPage>> PageOfMatches(tools::db::Executor& db, std::string_view matches,
                                                                    const std::vector<tools::db::Value>& args,
                                                                    const tools::db::Page& page, std::size_t most);

}  // namespace internal::dao
