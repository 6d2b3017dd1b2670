#include "tools/yaml_item.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "framework/tools/strings.h"

namespace tools {
namespace {

// The parsed document as plain values; yaml-cpp's own nodes share identity
// on assignment, which makes in-place edits error-prone.
struct Entry;

struct Node {
  enum class Kind { Null, Scalar, Sequence, Map };
  Kind kind = Kind::Null;
  std::string tag;   // the scalar's tag: "?" plain, "!" quoted, or explicit
  std::string text;  // scalar text
  std::vector<Node> items;
  std::vector<Entry> entries;  // a map's pairs in document order
};

struct Entry {
  Node key;
  Node value;
};

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

Node Convert(const YAML::Node& in) {
  Node out;
  switch (in.Type()) {
    case YAML::NodeType::Scalar:
      out.kind = Node::Kind::Scalar;
      out.tag = in.Tag();
      out.text = in.Scalar();
      break;
    case YAML::NodeType::Sequence:
      out.kind = Node::Kind::Sequence;
      for (const auto& item : in) out.items.push_back(Convert(item));
      break;
    case YAML::NodeType::Map:
      out.kind = Node::Kind::Map;
      for (const auto& entry : in) out.entries.push_back({Convert(entry.first), Convert(entry.second)});
      break;
    default:
      break;
  }
  return out;
}

Node TextScalar(std::string_view text) {
  Node n;
  n.kind = Node::Kind::Scalar;
  n.tag = "!";
  n.text = std::string(text);
  return n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when a plain scalar with this text would be read as something other
// than a text (null, boolean, number, timestamp) by YAML 1.1 or 1.2 readers.
bool ReadsAsNonText(std::string_view s) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "null", "~", "true", "false", "yes", "no", "on", "off", "y", "n", ".inf", "+.inf", "-.inf", ".nan", "<<", "="};
  std::string lower = framework::tools::ToLower(s);
  if (std::find(kWords.begin(), kWords.end(), lower) != kWords.end()) return true;
  if (IsDigit(s[0])) return true;
  if ((s[0] == '+' || s[0] == '-' || s[0] == '.') && s.size() > 1 && (IsDigit(s[1]) || s[1] == '.')) {
    return true;
  }
  return false;
}

// True when the text must be quoted to read back as this same text.
bool NeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  if (s.back() == ':') return true;
  if (s.find_first_of(",[]{}") != std::string_view::npos) return true;
  return ReadsAsNonText(s);
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string QuotedIfNeeded(std::string_view s) { return NeedsQuotes(s) ? DoubleQuoted(s) : std::string(s); }

std::string TagPrefix(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + std::string(tag.substr(kCoreTagPrefix.size())) + " ";
  if (tag.starts_with("!")) return std::string(tag) + " ";
  return "!<" + std::string(tag) + "> ";
}

std::string ScalarText(const Node& n) {
  if (n.kind == Node::Kind::Null) return "null";
  if (n.tag == "?") return n.text;  // plain in the source: valid plain here too
  if (n.tag == "!" || n.tag == kStrTag || n.tag.empty()) return QuotedIfNeeded(n.text);
  return TagPrefix(n.tag) + QuotedIfNeeded(n.text);
}

// Flow form, for the rare mapping key that is itself a collection.
std::string FlowText(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Sequence: {
      std::string out = "[";
      for (std::size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + FlowText(n.items[i]);
      return out + "]";
    }
    case Node::Kind::Map: {
      std::string out = "{";
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        out += (i ? ", " : "") + FlowText(n.entries[i].key) + ": " + FlowText(n.entries[i].value);
      }
      return out + "}";
    }
    case Node::Kind::Scalar:
      // Plain texts that are unsafe inside brackets get quoted; they never
      // read as numbers or booleans, so their meaning stays.
      if (n.tag == "?" && n.text.find_first_of(",[]{}") != std::string::npos) return DoubleQuoted(n.text);
      return ScalarText(n);
    default:
      return "null";
  }
}

// Keys compared and sorted as text.
std::string KeyText(const Node& key) {
  if (key.kind == Node::Kind::Scalar) return key.text;
  if (key.kind == Node::Kind::Null) return "";
  return FlowText(key);
}

bool IsEmptyCollection(const Node& n) {
  return (n.kind == Node::Kind::Map && n.entries.empty()) || (n.kind == Node::Kind::Sequence && n.items.empty());
}

void EmitMap(const Node& map, int indent, std::string& out);
void EmitSequence(const Node& seq, int indent, std::string& out);

std::string InlineText(const Node& n) {
  if (n.kind == Node::Kind::Map) return "{}";
  if (n.kind == Node::Kind::Sequence) return "[]";
  return ScalarText(n);
}

void EmitMap(const Node& map, int indent, std::string& out) {
  std::vector<const Entry*> sorted;
  sorted.reserve(map.entries.size());
  for (const auto& e : map.entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return KeyText(a->key) < KeyText(b->key); });
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const auto* e : sorted) {
    const Node& key = e->key;
    const Node& value = e->value;
    out += pad;
    out += key.kind == Node::Kind::Scalar || key.kind == Node::Kind::Null ? ScalarText(key) : FlowText(key);
    out += ':';
    if (value.kind == Node::Kind::Map && !value.entries.empty()) {
      out += '\n';
      EmitMap(value, indent + 2, out);
    } else if (value.kind == Node::Kind::Sequence && !value.items.empty()) {
      out += '\n';
      EmitSequence(value, indent, out);  // items start at the key's column
    } else {
      out += ' ';
      out += InlineText(value);
      out += '\n';
    }
  }
}

void EmitSequence(const Node& seq, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const auto& item : seq.items) {
    if (IsEmptyCollection(item) || item.kind == Node::Kind::Scalar || item.kind == Node::Kind::Null) {
      out += pad + "- " + InlineText(item) + "\n";
      continue;
    }
    // A nested collection: written two columns in, its first line then
    // starts right after the dash.
    std::string nested;
    if (item.kind == Node::Kind::Map) {
      EmitMap(item, indent + 2, nested);
    } else {
      EmitSequence(item, indent + 2, nested);
    }
    out += pad + "- " + nested.substr(static_cast<std::size_t>(indent) + 2);
  }
}

std::string Emit(const Node& root) {
  std::string out;
  if (root.kind == Node::Kind::Map && !root.entries.empty()) {
    EmitMap(root, 0, out);
  } else if (root.kind == Node::Kind::Sequence && !root.items.empty()) {
    EmitSequence(root, 0, out);
  } else {
    out = InlineText(root) + "\n";
  }
  return out;
}

// Walks the mapping along the key parts and sets the last one to the value;
// anything but a mapping on the way, or a missing parent, changes nothing.
void ReplaceInMap(Node& node, std::span<const std::string> parts, std::string_view value) {
  if (node.kind != Node::Kind::Map || parts.empty()) return;
  auto it = std::find_if(node.entries.begin(), node.entries.end(),
                         [&](const auto& e) { return KeyText(e.key) == parts.front(); });
  if (parts.size() == 1) {
    if (it != node.entries.end()) {
      it->value = TextScalar(value);
    } else {
      node.entries.push_back({TextScalar(parts.front()), TextScalar(value)});
    }
    return;
  }
  if (it == node.entries.end()) return;
  ReplaceInMap(it->value, parts.subspan(1), value);
}

std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  for (;;) {
    auto dot = key.find('.');
    parts.emplace_back(key.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    key.remove_prefix(dot + 1);
  }
}

}  // namespace

framework::errors::Result<std::string> ReplaceYamlItem(std::string_view yaml, std::string_view key,
                                                       std::string_view value) {
  Node root;
  try {
    root = Convert(YAML::Load(std::string(yaml)));
  } catch (const std::exception& e) {
    return framework::errors::Fail(e.what());
  }
  auto parts = SplitKey(key);
  ReplaceInMap(root, parts, value);
  return Emit(root);
}

}  // namespace tools
