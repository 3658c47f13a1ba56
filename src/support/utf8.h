// UTF-8 helpers shared by the building blocks: reading possibly ill-formed
// UTF-8 the way the Encoding Standard's UTF-8 decoder does (each maximal
// ill-formed subsequence becomes one U+FFFD) and converting to and from UTF-16.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvelle::utf8 {

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view bytes);

// `bytes` with each ill-formed subsequence replaced by U+FFFD (EF BF BD),
// https://encoding.spec.whatwg.org/#utf-8-decoder.
[[nodiscard]] std::string to_valid(std::string_view bytes);

// `bytes` decoded (ill-formed subsequences as U+FFFD) and encoded as UTF-16.
[[nodiscard]] std::u16string to_utf16(std::string_view bytes);

// `text` as UTF-8; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string from_utf16(std::u16string_view text);

// A file-system path as UTF-8 text: on Windows its UTF-16 form with each
// unpaired surrogate as U+FFFD, elsewhere its bytes with each ill-formed
// subsequence as U+FFFD. Unlike path::string(), which throws on Windows for
// a path that is not valid UTF-16, it always answers.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace corvelle::utf8
