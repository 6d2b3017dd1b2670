#pragma once
// Error values of the whole program: a text as shown to users or logs, an
// optional identity for comparisons (like a sentinel error) and the wrapped
// cause. Operations return std::expected<T, Error>.
#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace framework::errors {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, std::string identity = {})
      : text_(std::move(text)), identity_(std::move(identity)) {}

  // A new error whose text is `text` and whose cause is `cause`; `text`
  // normally already holds the cause's text (as "获取设备失败：" + cause).
  static Error Wrap(std::string text, Error cause) {
    Error e(std::move(text));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }
  // Prefix + cause text, the common "context: cause" shape.
  static Error WithPrefix(std::string_view prefix, Error cause) {
    std::string text(prefix);
    text += cause.Text();
    return Wrap(std::move(text), std::move(cause));
  }

  const std::string& Text() const { return text_; }
  const std::string& Identity() const { return identity_; }
  const Error* Cause() const { return cause_.get(); }

  // True when this error or any wrapped cause carries the identity.
  bool Is(std::string_view identity) const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (!e->identity_.empty() && e->identity_ == identity) return true;
    }
    return false;
  }
  bool Is(const Error& sentinel) const { return !sentinel.identity_.empty() && Is(sentinel.identity_); }

 private:
  std::string text_;
  std::string identity_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace framework::errors

template <>
struct fmt::formatter<framework::errors::Error> : fmt::formatter<std::string_view> {
  auto format(const framework::errors::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
