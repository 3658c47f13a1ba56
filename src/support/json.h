// Strict JSON reading (RFC 8259) on nlohmann/json, and typed reads of the
// values with clear error texts.
//
// parse_strict accepts exactly one JSON text: one value, optionally surrounded
// by JSON white space (space, tab, line feed, carriage return) and nothing
// else. It refuses what lenient readers let through: a member name given twice
// in one object (at any depth), comments, trailing commas, NaN and Infinity, a
// byte order mark, lone UTF-16 surrogates in escapes, ill-formed UTF-8, control
// characters in strings, numbers too large for a double, and nesting deeper
// than a limit (so that deeply nested input cannot exhaust the stack of code
// that walks the value). Errors are values; no exception leaves this module.
//
// Error texts:
//   syntax        "syntax error while parsing value - invalid literal; last read: 'tru' at line 1
//   column 4" duplicate     "duplicate field `name`" too deep      "nesting deeper than 128 levels
//   at line 1 column 129" wrong type    "invalid type: integer `5`, expected a string" out of range
//   "invalid value: integer `-1`, expected an unsigned 32-bit integer" missing       "missing field
//   `width`"
// Values in texts: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"text\"" (JSON-quoted), "array", "object".
//
// Typed reads: read<T>(value) and, on an Object, required<T>(key) and
// optional<T>(key), for T one of
//   std::string, bool, double (any number), the integer types (the value must
//   be a JSON integer, written without fraction or exponent, within the range
//   of T: 1.5, 1.0 and 1e3 are refused), Object, Array, Value (any value,
//   copied), std::vector<T> of any of these (an array, each element read as T).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/result.h"

namespace corvelle::json {

using Value = nlohmann::json;

enum class ErrorKind {
  syntax,         // not JSON (including trailing text and number overflow)
  duplicate_key,  // a member name given twice in one object
  too_deep,       // nesting beyond ParseOptions::max_depth
  invalid_type,   // a value of the wrong JSON type
  invalid_value,  // the right type but not an acceptable value (range)
  missing_field,  // a required member is absent
  other,          // a caller's own text (custom_error)
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  // The whole text, ready to show.
  std::string message;
  // duplicate_key, missing_field: the member name.
  std::string field;
  // duplicate_key: JSON Pointer (RFC 6901) of the object that holds the name
  // twice; "" for the top-level object.
  std::string path;
};

inline constexpr std::size_t DEFAULT_MAX_DEPTH = 128;

struct ParseOptions {
  // Arrays and objects may nest this many levels; the top-level array or
  // object is level 1.
  std::size_t max_depth = DEFAULT_MAX_DEPTH;
};

// Reads `text` as one strict JSON text (see the top of this file).
[[nodiscard]] Result<Value, Error> parse_strict(std::string_view text,
                                                const ParseOptions& options = {});

// Member names given more than once, by the JSON Pointer (RFC 6901) of the
// object that holds them ("" for the top-level object).
using DuplicateMembers = std::map<std::string, std::set<std::string>>;

// A document with the member names it repeats; for a name given twice in an
// object, the value is the later one.
struct DocumentWithDuplicates {
  Value value;
  DuplicateMembers duplicates;
};

// Reads `text` as parse_strict does, except that a member name given twice in
// one object is recorded instead of refused: for readers whose own rules say
// which repetitions are errors.
[[nodiscard]] Result<DocumentWithDuplicates, Error> parse_strict_keeping_duplicates(
    std::string_view text, const ParseOptions& options = {});

// `token` as one reference token of a JSON Pointer: "~" as "~0", "/" as "~1".
[[nodiscard]] std::string pointer_token(std::string_view token);

// Error texts, for readers that build on these helpers.
[[nodiscard]] std::string describe_value(const Value& value);
[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Error invalid_value(const Value& found, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view name);
[[nodiscard]] Error duplicate_field(std::string_view name);
[[nodiscard]] Error custom_error(std::string message);

class Object;
class Array;

// How an optional member whose value is null is read.
enum class NullMember {
  absent,      // null counts as absent (JSON "text or null")
  type_error,  // null is a value of the wrong type
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// "an unsigned 32-bit integer", "a signed 64-bit integer", ...
std::string integer_name(bool is_signed, int bits);
Result<std::int64_t, Error> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                        std::string_view expected);
Result<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max,
                                           std::string_view expected);

}  // namespace detail

// A JSON object, checked to be one (a view: the Value must outlive it).
class Object {
 public:
  // `expected` names what was wanted, for the invalid-type text
  // ("invalid type: array, expected <expected>").
  [[nodiscard]] static Result<Object, Error> from(const Value& value,
                                                  std::string_view expected = "an object");

  // The member's value, or nullptr when the object has no member of that name.
  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  [[nodiscard]] std::size_t size() const { return value_->size(); }
  // The members in name order: for (const auto& [name, value] : object.members()).
  [[nodiscard]] const Value::object_t& members() const {
    return value_->get_ref<const Value::object_t&>();
  }
  [[nodiscard]] const Value& value() const { return *value_; }

  // The member read as T; "missing field `key`" when absent.
  template <class T>
  [[nodiscard]] Result<T, Error> required(std::string_view key) const;

  // The member read as T, or nullopt when absent (and, with
  // NullMember::absent, when null).
  template <class T>
  [[nodiscard]] Result<std::optional<T>, Error> optional(
      std::string_view key, NullMember null = NullMember::absent) const;

 private:
  explicit Object(const Value& value) : value_(&value) {}
  const Value* value_;
};

// A JSON array, checked to be one (a view: the Value must outlive it).
class Array {
 public:
  [[nodiscard]] static Result<Array, Error> from(const Value& value,
                                                 std::string_view expected = "an array");

  [[nodiscard]] std::size_t size() const { return value_->size(); }
  [[nodiscard]] const Value& operator[](std::size_t index) const { return (*value_)[index]; }
  [[nodiscard]] Value::const_iterator begin() const { return value_->cbegin(); }
  [[nodiscard]] Value::const_iterator end() const { return value_->cend(); }
  [[nodiscard]] const Value& value() const { return *value_; }

 private:
  explicit Array(const Value& value) : value_(&value) {}
  const Value* value_;
};

// The name of T in "expected ..." texts.
template <class T>
[[nodiscard]] std::string expected_name() {
  if constexpr (std::same_as<T, std::string>) {
    return "a string";
  } else if constexpr (std::same_as<T, bool>) {
    return "a boolean";
  } else if constexpr (std::same_as<T, double>) {
    return "a number";
  } else if constexpr (std::same_as<T, Object>) {
    return "an object";
  } else if constexpr (std::same_as<T, Array> || detail::IsVector<T>::value) {
    return "an array";
  } else if constexpr (std::same_as<T, Value>) {
    return "any value";
  } else {
    static_assert(detail::Integer<T>, "read<T>: unsupported type");
    return detail::integer_name(std::is_signed_v<T>,
                                std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0));
  }
}

// `value` read as T (the list of types is at the top of this file).
template <class T>
[[nodiscard]] Result<T, Error> read(const Value& value) {
  if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return make_error(invalid_type(value, expected_name<T>()));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return make_error(invalid_type(value, expected_name<T>()));
    return value.get<bool>();
  } else if constexpr (std::same_as<T, double>) {
    if (!value.is_number()) return make_error(invalid_type(value, expected_name<T>()));
    return value.get<double>();
  } else if constexpr (std::same_as<T, Object>) {
    return Object::from(value);
  } else if constexpr (std::same_as<T, Array>) {
    return Array::from(value);
  } else if constexpr (std::same_as<T, Value>) {
    return value;
  } else if constexpr (detail::IsVector<T>::value) {
    using Element = typename T::value_type;
    if (!value.is_array()) return make_error(invalid_type(value, expected_name<T>()));
    T out;
    out.reserve(value.size());
    for (const Value& element : value) {
      auto item = read<Element>(element);
      if (item.has_error()) return make_error(std::move(item).error());
      out.push_back(std::move(item).value());
    }
    return out;
  } else {
    static_assert(detail::Integer<T>, "read<T>: unsupported type");
    if constexpr (std::is_signed_v<T>) {
      auto r = detail::read_signed(value, std::numeric_limits<T>::min(),
                                   std::numeric_limits<T>::max(), expected_name<T>());
      if (r.has_error()) return make_error(std::move(r).error());
      return static_cast<T>(r.value());
    } else {
      auto r = detail::read_unsigned(value, std::numeric_limits<T>::max(), expected_name<T>());
      if (r.has_error()) return make_error(std::move(r).error());
      return static_cast<T>(r.value());
    }
  }
}

template <class T>
Result<T, Error> Object::required(std::string_view key) const {
  const Value* member = find(key);
  if (member == nullptr) return make_error(missing_field(key));
  return read<T>(*member);
}

template <class T>
Result<std::optional<T>, Error> Object::optional(std::string_view key, NullMember null) const {
  const Value* member = find(key);
  if (member == nullptr || (member->is_null() && null == NullMember::absent)) {
    return std::optional<T>();
  }
  auto r = read<T>(*member);
  if (r.has_error()) return make_error(std::move(r).error());
  return std::optional<T>(std::move(r).value());
}

}  // namespace corvelle::json
