// Reading the web-platform-tests data files for the support tests.
#pragma once

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvelle::testing {

// The text of CORVELLE_WPT_DIR/<name>; empty when it cannot be read.
inline std::string read_wpt_file(const std::string& name) {
  std::ifstream in(std::string(CORVELLE_WPT_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// JSON text with each \uXXXX escape of a lone UTF-16 surrogate replaced by
// \uFFFD (what a JavaScript USVString conversion does to it); surrogate pairs
// stay. nlohmann::json rejects lone surrogates.
inline std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::strtol(text.substr(i + 2, 4).c_str(), nullptr, 16);
  };
  std::string output;
  output.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      output.push_back(text[i]);
      continue;
    }
    const long unit = escape_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        output.append(text, i, 12);
        i += 11;
      } else {
        output += "\\uFFFD";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      output += "\\uFFFD";
      i += 5;
    } else {
      // Any other escape: copy the backslash and the escaped character.
      output.push_back(text[i]);
      output.push_back(text[i + 1]);
      ++i;
    }
  }
  return output;
}

// A copy of a string in a heap block of exactly its size, so that
// AddressSanitizer reports any read past its end.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text) : size_(text.size()), data_(new char[text.size()]) {
    if (size_ != 0) std::memcpy(data_.get(), text.data(), size_);
  }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace corvelle::testing
