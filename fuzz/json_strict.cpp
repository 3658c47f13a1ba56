// The strict JSON reader on arbitrary bytes: it must never crash, throw or
// hang; what it accepts must be JSON that nlohmann's own validator accepts and
// that reads back equal after printing; its error texts must be valid UTF-8;
// and the typed reads must work on whatever it returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/char_description.h"
#include "support/json.h"

namespace {

using corvelle::json::Value;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = corvelle::detail::utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

template <class T>
void try_read(const Value& value) {
  auto r = corvelle::json::read<T>(value);
  if (r.has_error()) check(!r.error().message.empty() && is_utf8(r.error().message));
}

// Every typed read on every value of the document (the depth is bounded by
// the reader's limit, so recursion is safe here).
void walk(const Value& value) {
  check(is_utf8(corvelle::json::describe_value(value)));
  try_read<std::string>(value);
  try_read<bool>(value);
  try_read<double>(value);
  try_read<std::uint8_t>(value);
  try_read<std::int32_t>(value);
  try_read<std::uint32_t>(value);
  try_read<std::int64_t>(value);
  try_read<std::uint64_t>(value);
  try_read<std::vector<std::string>>(value);
  if (auto object = corvelle::json::Object::from(value); object.ok()) {
    for (const auto& [key, member] : object->members()) {
      check(is_utf8(key));
      check(object->find(key) == &member);
      auto optional = object->optional<std::string>(key);
      (void)optional;
      walk(member);
    }
  } else if (value.is_array()) {
    for (const Value& element : value) walk(element);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = corvelle::json::parse_strict(text);
  if (result.ok()) {
    check(Value::accept(text.begin(), text.end()));
    std::string printed = result->dump();
    auto again = corvelle::json::parse_strict(printed);
    check(again.ok());
    check(again.value() == result.value());
    walk(result.value());
  } else {
    const auto& error = result.error();
    check(!error.message.empty());
    check(is_utf8(error.message));
    if (error.kind == corvelle::json::ErrorKind::syntax && Value::accept(text.begin(), text.end())) {
      // Only what nlohmann lets through on purpose of its own: a byte order
      // mark, or a NUL byte (which it takes for the end of the input).
      check(text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos);
    }
    if (error.kind == corvelle::json::ErrorKind::duplicate_key) {
      check(error.message == "duplicate field `" + error.field + "`");
    }
  }
  return 0;
}
