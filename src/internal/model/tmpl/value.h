#pragma once
// Values of the watermark template language: text, integers, floating-point
// numbers, booleans and the data record (named text fields).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace internal::model::tmpl {

// The record a template is executed with: its type name (shown by printf's
// error texts) and its text fields in declaration order.
struct Data {
  std::string type_name;
  std::vector<std::pair<std::string, std::string>> fields;
};

struct Value {
  enum class Kind { String, Int, Float, Bool, Data };

  Kind kind = Kind::String;
  std::string str;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  const tmpl::Data* data = nullptr;

  static Value Str(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.str = std::move(s);
    return v;
  }
  static Value Int(std::int64_t n) {
    Value v;
    v.kind = Kind::Int;
    v.i = n;
    return v;
  }
  static Value Float(double d) {
    Value v;
    v.kind = Kind::Float;
    v.f = d;
    return v;
  }
  static Value Bool(bool x) {
    Value v;
    v.kind = Kind::Bool;
    v.b = x;
    return v;
  }
  static Value Record(const tmpl::Data* d) {
    Value v;
    v.kind = Kind::Data;
    v.data = d;
    return v;
  }
};

// Empty text, zero and false are false; a record is true.
bool Truth(const Value& v);
// The language's type name: "string", "int", "float64", "bool" or the record's.
std::string TypeName(const Value& v);

}  // namespace internal::model::tmpl
