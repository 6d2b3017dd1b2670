/*
 * Writes and reads the text that differs between the engines. Expand scans a statement once,
 * telling quoted text and comments from code, and numbers the placeholders while it fills `flat`
 * in the same order. EncodeTime and DecodeTime convert between text and milliseconds since the
 * epoch, and both use the process's local zone where the text has no offset. The engine type is
 * the only state, fixed at construction.
 */
#include "tools/db/dialect.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "framework/tools/datetime.h"

namespace tools::db {

using framework::errors::Fail;
using framework::errors::Result;

std::string_view EngineTypeName(EngineType type) { return type == EngineType::MySql ? "mysql" : "postgres"; }

std::string Dialect::Quote(std::string_view identifier) const {
  const char q = type_ == EngineType::MySql ? '`' : '"';
  std::string out(1, q);
  for (char c : identifier) {
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

// MySQL leaves `conflict` unread but needs an `id` column in the table. PostgreSQL needs at least
// one conflict column, which the call to front() relies on too.
std::string Dialect::Upsert(const std::vector<std::string>& conflict, const std::vector<std::string>& update) const {
  std::string out;
  if (type_ == EngineType::MySql) {
    // LAST_INSERT_ID(id) makes the client's insert id name the existing row.
    out = "ON DUPLICATE KEY UPDATE " + Quote("id") + " = LAST_INSERT_ID(" + Quote("id") + ")";
    // The `id` assignment comes first, so each column can begin with a comma and an empty `update`
    // still gives a complete clause.
    for (const auto& c : update) out += ", " + Quote(c) + " = VALUES(" + Quote(c) + ")";
    return out;
  }
  out = "ON CONFLICT (";
  for (size_t i = 0; i < conflict.size(); ++i) out += (i ? ", " : "") + Quote(conflict[i]);
  out += ") DO ";
  if (update.empty()) {
    // Still a no-op update so RETURNING answers the existing row.
    return out + "UPDATE SET " + Quote(conflict.front()) + " = EXCLUDED." + Quote(conflict.front());
  }
  out += "UPDATE SET ";
  for (size_t i = 0; i < update.size(); ++i) {
    out += (i ? ", " : "") + Quote(update[i]) + " = EXCLUDED." + Quote(update[i]);
  }
  return out;
}

namespace {
// A comment with a quote character in it is dropped, so no later scan of the
// text can take the quote for the start of quoted text and miss the
// placeholders after it. MySQL's executable comments and hints are kept.
void AppendComment(std::string_view comment, std::string& out) {
  // These look like comments but the server acts on them, so dropping one would change the
  // statement.
  bool executable = comment.starts_with("/*!") || comment.starts_with("/*+");
  if (!executable && comment.find_first_of("'\"`") != std::string_view::npos) {
    out += ' ';
    return;
  }
  out.append(comment);
}
}  // namespace

// The characters that may start quoted text, a comment or a placeholder.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  // Indexed by unsigned byte, as UTF-8 bytes from 0x80 up would be negative in a signed char.
  for (unsigned char c : std::string_view("'\"`-/:?")) t[c] = true;
  return t;
}();

Result<std::string> Dialect::Expand(std::string_view sql, const std::vector<Value>& args,
                                    std::vector<Value>& flat) const {
  std::string out;
  out.reserve(sql.size() + 16);
  size_t next_arg = 0;
  int n = 0;
  const bool mysql = type_ == EngineType::MySql;
  // Numbering starts at 1 and follows the position in `flat`: the third value pushed is ":p3".
  auto placeholder = [&](const Value& v) {
    flat.push_back(v);
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, ++n).ptr;
    out += ":p";
    out.append(buf, end);
  };
  for (size_t i = 0; i < sql.size(); ++i) {
    // Ordinary text is copied in one piece up to the next character that may
    // start quoted text, a comment or a placeholder.
    size_t special = i;
    while (special < sql.size() && !kSpecial[static_cast<unsigned char>(sql[special])]) ++special;
    out.append(sql.substr(i, special - i));
    if (special == sql.size()) break;
    i = special;
    char c = sql[i];
    // On PostgreSQL a backtick opens nothing and is copied further down like any other character.
    if (c == '\'' || c == '"' || (c == '`' && mysql)) {
      // Copy the quoted text untouched; a doubled quote stays inside.
      out += c;
      size_t j = i + 1;
      for (; j < sql.size(); ++j) {
        out += sql[j];
        // On MySQL a backslash takes the next character with it, so 'it\'s' does not end at the
        // middle quote. Within backticks, and on PostgreSQL, it is an ordinary character here.
        if (mysql && sql[j] == '\\' && c != '`' && j + 1 < sql.size()) {
          out += sql[++j];
          continue;
        }
        if (sql[j] == c) {
          if (j + 1 < sql.size() && sql[j + 1] == c) {
            out += sql[++j];
            continue;
          }
          break;
        }
      }
      // The loop breaks only at a closing quote, so reaching the end means there was none.
      if (j >= sql.size()) return Fail("sql: unterminated quoted text");
      i = j;
      continue;
    }
    if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
      std::string_view comment = sql.substr(i, end - i);
      if (comment.find(':') != std::string_view::npos) return Fail("sql: ':' is reserved for placeholders");
      AppendComment(comment, out);
      // Stops before the newline, which the next round copies; without it the SQL on the following
      // line would become part of the comment.
      i = end - 1;
      continue;
    }
    if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return Fail("sql: unterminated comment");
      std::string_view comment = sql.substr(i, end + 2 - i);
      if (comment.find(':') != std::string_view::npos) return Fail("sql: ':' is reserved for placeholders");
      AppendComment(comment, out);
      i = end + 1;
      continue;
    }
    if (c == ':') {
      // The driver would read it as a placeholder; casts are written CAST(x AS t).
      return Fail("sql: ':' is reserved for placeholders");
    }
    // What is left here is a lone '-' or '/', or PostgreSQL's backtick.
    if (c != '?') {
      out += c;
      continue;
    }
    if (next_arg >= args.size()) {
      return Fail(fmt::format("sql: more placeholders than the {} values given", args.size()));
    }
    const Value& v = args[next_arg++];
    if (!v.IsList()) {
      placeholder(v);
      continue;
    }
    const auto& list = std::get<Value::List>(v.Get());
    // "IN ()" is a syntax error, whereas "IN (NULL)" is valid and true for no row.
    if (list.empty()) {
      out += "NULL";
      continue;
    }
    // "IN (?)" with the list 7, 8, 9 becomes "IN (:p1, :p2, :p3)".
    for (size_t k = 0; k < list.size(); ++k) {
      if (k) out += ", ";
      if (list[k].IsList()) return Fail("sql: nested value list");
      placeholder(list[k]);
    }
  }
  // Counts the "?" marks used and not the values in `flat`, so a list of three counts as one.
  // Surplus values are refused just like missing ones.
  if (next_arg != args.size()) {
    return Fail(fmt::format("sql: {} values given for {} placeholders", args.size(), next_arg));
  }
  return out;
}

std::string Dialect::EncodeTime(Time t) const {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(ms / 1000);
  int frac = static_cast<int>(ms % 1000);
  // Division truncates toward zero, so times before 1970 borrow a second: -1 ms gives 0 s and -1
  // ms, which becomes -1 s and 999 ms.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  if (type_ == EngineType::Postgres) {
    long off = tm.tm_gmtoff;
    // The sign is split off first so that it is written once: -12600 seconds gives "-03:30".
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

namespace {
// Reads exactly `n` digits at `pos`, accepting no sign or space. On failure `out` may hold part of
// a number, so callers must not use it.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<Time> Dialect::DecodeTime(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  // The order matters: the length is checked before s[4] and s[7] are read.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' || !Digits(s, 8, 2, d))
    return std::nullopt;
  size_t pos = 10;
  long millis = 0;
  if (pos < s.size()) {
    // A time part such as " 03:04:05" takes 9 characters; that length is checked before the colons
    // are looked up.
    if ((s[pos] != ' ' && s[pos] != 'T') || !Digits(s, pos + 1, 2, h) || s.size() < pos + 9 || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, mi) || s[pos + 6] != ':' || !Digits(s, pos + 7, 2, se))
      return std::nullopt;
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      long scale = 100;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // ".5" adds 500 and ".678" adds 600 + 70 + 8. From the fourth digit on the scale is 0, so
        // further digits are consumed but cut off, not rounded.
        millis += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
    }
  }
  std::time_t secs;
  if (pos >= s.size()) {
    // No zone given: local time (-1, mktime's failure value, when unrepresentable).
    secs = framework::tools::LocalToUnix(y, mo, d, h, mi, se).value_or(-1);
  } else {
    long off = 0;
    if (s[pos] == 'Z') {
      ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
      // Minutes and seconds are optional, and so are the colons: "+08", "+0800" and "+08:00:00"
      // all give 28800.
      int oh = 0, om = 0, osec = 0;
      if (!Digits(s, pos + 1, 2, oh)) return std::nullopt;
      size_t p = pos + 3;
      if (p < s.size() && s[p] == ':') ++p;
      if (p < s.size()) {
        if (!Digits(s, p, 2, om)) return std::nullopt;
        p += 2;
        if (p < s.size() && s[p] == ':') ++p;
        if (p < s.size()) {
          if (!Digits(s, p, 2, osec)) return std::nullopt;
          p += 2;
        }
      }
      off = oh * 3600L + om * 60L + osec;
      if (s[pos] == '-') off = -off;
      pos = p;
    } else {
      return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (pos != s.size()) return std::nullopt;
    std::tm tm = framework::tools::WallTimeTm(y, mo, d, h, mi, se);
    // timegm reads the wall time as UTC, so the offset is taken away: 10:00 at +08:00 is 02:00
    // UTC.
    secs = timegm(&tm) - off;
  }
  // The fraction is added before 1970 as well: -1 s and 999 ms give -1 ms, undoing the borrow in
  // EncodeTime.
  return Time(std::chrono::milliseconds(static_cast<long long>(secs) * 1000 + millis));
}

}  // namespace tools::db
