// The invoke key: the per-process secret that every page request carries, so
// that only the bridge's own page scripts can make requests.
//
// 16 bytes from the system's random source, Z85-encoded: 20 characters. It is
// made once per process, before any web view exists, and lives as long as the
// process. It is never logged, printed, stored or shown: this type has no
// stream or trace output, and the only way to its text is text(), for filling
// the page script and for tests.
#pragma once

#include <string>
#include <string_view>

namespace corvelle::bridge {

inline constexpr std::size_t INVOKE_KEY_BYTES = 16;
inline constexpr std::size_t INVOKE_KEY_LENGTH = 20;

class InvokeKey {
 public:
  // A new key from the system's random source.
  [[nodiscard]] static InvokeKey generate();
  // A key with the given text (tests).
  [[nodiscard]] static InvokeKey from_text(std::string text);

  // The key's text. Only for the invoke script's template and for tests.
  [[nodiscard]] const std::string& text() const { return text_; }

  // Equal length and equal bytes; the bytes are compared in constant time.
  [[nodiscard]] bool matches(std::string_view candidate) const;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The process's key, made on the first call (thread-safe).
[[nodiscard]] const InvokeKey& process_invoke_key();

}  // namespace corvelle::bridge
