#pragma once
// How a record's value text (value_text.h) shows its members. A small
// header of its own, so that record headers can declare their printers
// without pulling in the JSON library.

namespace framework::json {

enum class TextForm {
  kValues,  // values only, as "%v" prints a struct
  kKeyed,   // "key:value", as "%+v" does
};

}  // namespace framework::json
