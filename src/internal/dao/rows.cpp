/*
 * Turns result rows into model records and records into statement arguments, with one table-driven
 * path for every model. Members ties a record's fields in the order of its kColumns; reading finds
 * each of those columns in the row by name and lets the Read overload for the field's type convert
 * it, while writing walks the same tie and keeps the written columns. A new model therefore needs
 * a Members overload and thin public wrappers, and a changed column list needs the matching change
 * in its tie.
 */
#include "internal/dao/rows.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace internal::dao::rows {

namespace {

using tools::db::Row;

// Reads column i into a member by the member's type; a row taken by
// non-const reference gives up its texts instead of copying them.
void Read(const Row& r, int i, std::string& m) { m = r.Text(i); }
// Chosen over the const overload when the row is mutable; the other types have nothing to move and
// share the const overloads for both kinds of row.
void Read(Row& r, int i, std::string& m) { m = r.TakeText(i); }
void Read(const Row& r, int i, std::uint64_t& m) { m = r.Uint(i); }
void Read(const Row& r, int i, model::Time& m) { m = r.TimeAt(i); }
void Read(const Row& r, int i, std::optional<model::Time>& m) { m = r.OptTime(i); }
template <typename I>
  requires std::is_integral_v<I> && std::is_signed_v<I>
void Read(const Row& r, int i, I& m) {
  // Serves signed integers of every width; std::uint64_t has its own overload, and a member of
  // another unsigned type would not compile.
  m = static_cast<I>(r.Int(i));
}

// Ignoring const lets one Members overload serve both directions: a mutable record yields
// references to assign through, a const one yields references to read from.
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// A record's members in the order of its kColumns: the one column list of
// each table names the columns, these lists only bind them.
template <RecordOf<model::Device> R>
auto Members(R& d) {
  // The order is what binds a field to its column. Swapping two fields of the same type, such as
  // Username and Password, still compiles and passes the count check in FromRow, but crosses their
  // values.
  return std::tie(d.ID, d.Name, d.IP, d.Position, d.DeviceID, d.CentralControlID, d.SubID, d.Type, d.Username,
                  d.Password, d.CreatedAt, d.UpdatedAt, d.DeletedAt);
}
template <RecordOf<model::Basic> R>
auto Members(R& b) {
  return std::tie(b.ID, b.Name, b.Logo, b.Watermark, b.CreatedAt, b.UpdatedAt, b.DeletedAt);
}
template <RecordOf<model::AuditLog> R>
auto Members(R& a) {
  return std::tie(a.ID, a.UserID, a.Username, a.IP, a.Action, a.Description, a.Payload, a.Response, a.CreatedAt,
                  a.UpdatedAt, a.DeletedAt);
}
template <RecordOf<model::Record> R>
auto Members(R& x) {
  return std::tie(x.ID, x.SN, x.TeacherSN, x.TeacherName, x.CourseName, x.SpaceID, x.SpaceName, x.UsedAt, x.CreatedAt,
                  x.UpdatedAt, x.DeletedAt);
}
template <RecordOf<model::Course> R>
auto Members(R& c) {
  return std::tie(c.ID, c.SN, c.Name, c.Grade, c.TeacherSN, c.TeacherName, c.JSONPath, c.Duration, c.State, c.StartedAt,
                  c.MediasCount, c.MediaDuration, c.LiveID, c.DeviceID, c.RecordSN, c.SpaceID, c.SpaceName, c.Classroom,
                  c.Status, c.CreatedAt, c.UpdatedAt, c.DeletedAt);
}
template <RecordOf<model::Media> R>
auto Members(R& m) {
  return std::tie(m.ID, m.CourseSN, m.Channel, m.Path, m.Size, m.Duration, m.Cover, m.StartedAt, m.Status,
                  m.FailedReason, m.CreatedAt, m.UpdatedAt, m.DeletedAt);
}
template <RecordOf<model::Upload> R>
auto Members(R& u) {
  return std::tie(u.ID, u.Fsid, u.NetPath, u.MediaID, u.UserId, u.CreatedAt, u.UpdatedAt, u.DeletedAt);
}

// Where each of T's columns stands in a result's rows (-1: not selected).
template <typename T>
using Positions = std::array<int, T::kColumns.size()>;

template <typename T>
Positions<T> PositionsIn(const Row& r) {
  // Found by name, so a select may list its columns in any order: if the third of kColumns comes
  // first in the result, at[2] is 0.
  Positions<T> at{};
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = r.Index(T::kColumns[i].name);
  return at;
}

// RowRef is const Row (texts copied) or Row (texts moved out).
template <typename T, typename RowRef>
T FromRow(RowRef& r, const Positions<T>& at) {
  T out;
  // The tie holds references into out, so each Read below fills the record itself.
  auto members = Members(out);
  constexpr std::size_t kCount = std::tuple_size_v<decltype(members)>;
  // Catches a column added without its member, or the reverse, at compile time; it compares
  // counts, not order.
  static_assert(kCount == T::kColumns.size(), "one member per column");
  // Expands to one Read per column, from left to right, pairing position at[I] with member I.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (Read(r, at[I], std::get<I>(members)), ...);
  }(std::make_index_sequence<kCount>{});
  return out;
}

template <typename T>
T FromRow(const Row& r) {
  // The row is const here, so its texts are copied and it stays usable afterwards.
  return FromRow<T>(r, PositionsIn<T>(r));
}

// The rows of one result share their column names: the positions are
// looked up once.
template <typename T>
std::vector<T> TakeAll(std::vector<Row>& rows) {
  std::vector<T> out;
  // Must come before rows.front(), which is undefined on an empty vector.
  if (rows.empty()) return out;
  out.reserve(rows.size());
  const auto at = PositionsIn<T>(rows.front());
  // r has to stay a non-const reference: with a const one the code would still compile, but copy
  // every text.
  for (auto& r : rows) out.push_back(FromRow<T>(r, at));
  return out;
}

// Walks the columns in kColumns order and skips the unwritten ones without leaving a gap, so with
// the first of three columns unwritten the result is the second and third values. The record is
// only read.
template <typename T>
std::vector<tools::db::Value> WrittenArgs(const T& v) {
  std::vector<tools::db::Value> out;
  auto members = Members(v);
  auto add = [&out](const model::Column& c, const auto& member) {
    if (model::detail::Written(c)) out.emplace_back(member);
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (add(T::kColumns[I], std::get<I>(members)), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(members)>>{});
  return out;
}

}  // namespace

// Each single-row conversion looks its columns up anew; for a whole result the Take functions
// below do so once.
model::Device ToDevice(const Row& r) { return FromRow<model::Device>(r); }
model::Basic ToBasic(const Row& r) { return FromRow<model::Basic>(r); }
model::AuditLog ToAuditLog(const Row& r) { return FromRow<model::AuditLog>(r); }
model::Record ToRecord(const Row& r) { return FromRow<model::Record>(r); }
model::Course ToCourse(const Row& r) { return FromRow<model::Course>(r); }
model::Media ToMedia(const Row& r) { return FromRow<model::Media>(r); }
model::Upload ToUpload(const Row& r) { return FromRow<model::Upload>(r); }

std::vector<model::Course> TakeCourses(std::vector<Row>& rows) { return TakeAll<model::Course>(rows); }
std::vector<model::Media> TakeMedias(std::vector<Row>& rows) { return TakeAll<model::Media>(rows); }
std::vector<model::Upload> TakeUploads(std::vector<Row>& rows) { return TakeAll<model::Upload>(rows); }

std::vector<tools::db::Value> InsertArgs(const model::Device& d) { return WrittenArgs(d); }
std::vector<tools::db::Value> InsertArgs(const model::AuditLog& a) { return WrittenArgs(a); }
std::vector<tools::db::Value> InsertArgs(const model::Course& c) { return WrittenArgs(c); }
std::vector<tools::db::Value> InsertArgs(const model::Media& m) { return WrittenArgs(m); }

}  // namespace internal::dao::rows
