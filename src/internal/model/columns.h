#pragma once
// Column metadata of the persisted records, for building SQL from them.
#include <string_view>

namespace internal::model {

// One table column in the record's declaration order; `json` is the record's
// JSON key, empty when the column has none.
struct Column {
  std::string_view name;
  std::string_view json;
};

}  // namespace internal::model
