// Settings: the first row of basics.
#include "internal/dao/dao.h"
#include "internal/dao/not_found.h"
#include "internal/dao/rows.h"
#include "tools/db/engine.h"

namespace internal::dao {

using framework::errors::Fail;

namespace {
// Of several live rows the lowest id wins, so reads and saves settle on the same row.
constexpr std::string_view kSelectFirstBasic =
    "SELECT id, name, logo, watermark, created_at, updated_at, deleted_at FROM basics "
    "WHERE deleted_at IS NULL ORDER BY id LIMIT 1";
constexpr std::string_view kInsertBasic =
    "INSERT INTO basics (name, logo, watermark, created_at, updated_at) VALUES (?, ?, ?, ?, ?)";
// created_at is left out, so the row keeps the time of its insert.
constexpr std::string_view kUpdateBasic =
    "UPDATE basics SET name = ?, logo = ?, watermark = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL";
}  // namespace

Result<model::Basic> Dao::GetBasic() {
  auto row = db_->QueryRow(kSelectFirstBasic);
  if (!row) return Fail(row.error());
  // The outer result carries a database error, the inner one is empty when no live row exists;
  // SaveBasic relies on telling the two apart.
  if (!*row) return Fail(NotFound());
  return rows::ToBasic(**row);
}

Status Dao::SaveBasic(const std::string& name, const std::string& logo, const std::string& watermark) {
  auto now = Now();
  auto current = GetBasic();
  if (!current) {
    // Only a missing row leads to the insert: going on after a failed read could add a second row
    // beside a live one.
    if (!current.error().Is(kRecordNotFound)) return Fail(current.error());
    auto id = db_->Insert(kInsertBasic, {name, logo, watermark, now, now});
    if (!id) return Fail(id.error());
    return {};
  }
  auto n = db_->Exec(kUpdateBasic, {name, logo, watermark, now, current->ID});
  if (!n) return Fail(n.error());
  return {};
}

}  // namespace internal::dao
