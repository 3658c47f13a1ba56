#include "support/json.h"

#include <cstdio>
#include <utility>

#include "support/char_description.h"

namespace corvelle::json {
namespace {

Error error_of(ErrorKind kind, std::string message, std::string field = {}) {
  Error error;
  error.kind = kind;
  error.message = std::move(message);
  error.field = std::move(field);
  return error;
}

// Copies `text` with every byte that is not part of a well-formed UTF-8
// sequence written as "\xNN", so that an error text is always valid UTF-8.
std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = corvelle::detail::utf8_sequence_length(text, i);
    if (length == 0) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += buffer;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Line and column (both from 1) of the character that ends the first
// `chars_read` bytes of `text`, counted as nlohmann's lexer counts them.
std::string position_text(std::string_view text, std::size_t chars_read) {
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t end = chars_read < text.size() ? chars_read : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  if (chars_read > text.size()) ++column;  // the end of input was read as one more character
  if (column == 0) column = 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// nlohmann's lexer restarts its "last read" text only at strings and numbers,
// so after a literal or a structural character it still holds what came
// before ("1} x" for the stray "x" of "{\"a\":1} x"). The token itself is what
// follows the last white space or structural character outside a string; the
// last character (the one that failed) is kept whatever it is.
std::string current_token(const std::string& text) {
  std::size_t start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' ||
               c == '[' || c == ']' || c == '{' || c == '}') {
      start = i + 1;
    }
  }
  return text.substr(start);
}

// The reader's part of an nlohmann error text: without the
// "[json.exception.parse_error.101] parse error at line 1, column 4: " prefix,
// with the last-read token cut to the token itself and to its end, and made
// valid UTF-8.
std::string syntax_message(std::string_view what, const std::string& last_token) {
  // "[json.exception.<kind>.<id>] <rest>"
  if (!what.empty() && what.front() == '[') {
    std::size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  // parse errors: "parse error[ at line L, column C]: <message>"
  if (what.substr(0, 11) == "parse error") {
    std::size_t colon = what.find(": ");
    if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  std::string message(what);
  std::string quoted = "last read: '" + last_token + "'";
  std::size_t at = last_token.empty() ? std::string::npos : message.find(quoted);
  if (at != std::string::npos) {
    std::string token = current_token(last_token);
    constexpr std::size_t TOKEN_LIMIT = 40;
    if (token.size() > TOKEN_LIMIT) {
      // Keep the end of the token (where the error is), starting on a whole
      // UTF-8 sequence.
      std::size_t start = token.size() - TOKEN_LIMIT;
      while (start < token.size() && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) {
        ++start;
      }
      token = "..." + token.substr(start);
    }
    message.replace(at, quoted.size(), "last read: '" + token + "'");
  }
  return sanitize_utf8(message);
}

// Builds the document through nlohmann's SAX interface, refusing nesting
// beyond the limit and a member name given twice, or, given a place to record
// them, recording the repeated names and keeping their later values.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  StrictBuilder(std::string_view text, std::size_t max_depth,
                DuplicateMembers* duplicates = nullptr)
      : text_(text), max_depth_(max_depth), duplicates_(duplicates) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t& /*v*/) { return fail_syntax("binary values are not JSON"); }

  bool start_object(std::size_t /*elements*/) { return open(Value::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    auto& members = stack_.back().container->get_ref<Value::object_t&>();
    // try_emplace leaves `name` untouched when the member exists.
    auto [it, inserted] = members.try_emplace(std::move(name));
    if (!inserted) {
      if (duplicates_ == nullptr) {
        error_ = duplicate_field(name);
        error_.path = current_path();
        return false;
      }
      (*duplicates_)[current_path()].insert(name);
      it->second = nullptr;  // the later value takes its place
    }
    stack_.back().key = &it->first;
    member_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    error_ = error_of(ErrorKind::syntax,
                      syntax_message(ex.what(), last_token) + position_text(text_, position));
    return false;
  }

  // After sax_parse: the document, or what went wrong.
  Result<Value, Error> finish(bool parsed) && {
    if (!parsed || !error_.message.empty()) {
      if (error_.message.empty()) error_ = error_of(ErrorKind::syntax, "invalid JSON");
      return make_error(std::move(error_));
    }
    return std::move(root_);
  }

 private:
  struct Frame {
    Value* container;
    const std::string* key = nullptr;  // objects: the name of the member being read
  };

  // Where the next value goes: the root, the end of the open array, or the
  // member just named in the open object.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* top = stack_.back().container;
    if (top->is_array()) {
      auto& elements = top->get_ref<Value::array_t&>();
      elements.emplace_back();
      return &elements.back();
    }
    return member_;
  }

  bool put(Value&& v) {
    *slot() = std::move(v);
    return true;
  }

  bool open(Value&& empty) {
    if (stack_.size() >= max_depth_) {
      error_ = error_of(ErrorKind::too_deep, "nesting deeper than " + std::to_string(max_depth_) +
                                                 " levels" +
                                                 position_text(text_, consumed_up_to_depth()));
      return false;
    }
    Value* target = slot();
    *target = std::move(empty);
    stack_.push_back({target});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail_syntax(std::string message) {
    error_ = error_of(ErrorKind::syntax, std::move(message));
    return false;
  }

  // The byte count up to the bracket that opened one level too many: the
  // (max_depth + 1)-th opening bracket not yet closed. Found by rescanning,
  // which only happens once, on the error path.
  std::size_t consumed_up_to_depth() const {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > max_depth_) return i + 1;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return text_.size();
  }

  // JSON Pointer of the innermost open container.
  std::string current_path() const {
    std::string path;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& frame = stack_[i];
      if (frame.container->is_array()) {
        path += '/' + std::to_string(frame.container->size() - 1);
      } else {
        path += '/' + pointer_token(*frame.key);
      }
    }
    return path;
  }

  std::string_view text_;
  std::size_t max_depth_;
  DuplicateMembers* duplicates_;
  Value root_;
  std::vector<Frame> stack_;
  Value* member_ = nullptr;
  Error error_;
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Both readers: duplicates null refuses a repeated member name.
Result<Value, Error> parse(std::string_view text, const ParseOptions& options,
                           DuplicateMembers* duplicates) {
  // nlohmann's reader skips a leading byte order mark; a JSON text has none.
  if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
    return make_error(
        error_of(ErrorKind::syntax, "a byte order mark is not allowed at line 1 column 1"));
  }
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk"
  // would pass; no JSON text holds a raw NUL anywhere.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return make_error(
        error_of(ErrorKind::syntax, "unexpected U+0000 (NUL)" + position_text(text, nul + 1)));
  }
  try {
    StrictBuilder builder(text, options.max_depth, duplicates);
    bool parsed = Value::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::detail::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false);
    return std::move(builder).finish(parsed);
  } catch (const std::exception& e) {
    return make_error(error_of(ErrorKind::syntax, sanitize_utf8(e.what())));
  }
}

}  // namespace

Result<Value, Error> parse_strict(std::string_view text, const ParseOptions& options) {
  return parse(text, options, nullptr);
}

Result<DocumentWithDuplicates, Error> parse_strict_keeping_duplicates(std::string_view text,
                                                                      const ParseOptions& options) {
  DuplicateMembers duplicates;
  auto value = parse(text, options, &duplicates);
  if (value.has_error()) return make_error(std::move(value).error());
  return DocumentWithDuplicates{std::move(value).value(), std::move(duplicates)};
}

std::string pointer_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string describe_value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Value::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Value::value_t::string:
      return "string " + value.dump(-1, ' ', false, Value::error_handler_t::replace);
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::binary:
      return "binary data";
    case Value::value_t::discarded:
      break;
  }
  return "no value";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return error_of(ErrorKind::invalid_type,
                  "invalid type: " + describe_value(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
  return error_of(ErrorKind::invalid_value, "invalid value: " + describe_value(found) +
                                                ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) {
  return error_of(ErrorKind::missing_field, "missing field `" + std::string(name) + "`",
                  std::string(name));
}

Error duplicate_field(std::string_view name) {
  return error_of(ErrorKind::duplicate_key, "duplicate field `" + std::string(name) + "`",
                  std::string(name));
}

Error custom_error(std::string message) { return error_of(ErrorKind::other, std::move(message)); }

Result<Object, Error> Object::from(const Value& value, std::string_view expected) {
  if (!value.is_object()) return make_error(invalid_type(value, expected));
  return Object(value);
}

const Value* Object::find(std::string_view key) const {
  const auto& members = value_->get_ref<const Value::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

Result<Array, Error> Array::from(const Value& value, std::string_view expected) {
  if (!value.is_array()) return make_error(invalid_type(value, expected));
  return Array(value);
}

namespace detail {

std::string integer_name(bool is_signed, int bits) {
  return std::string(is_signed ? "a signed " : "an unsigned ") + std::to_string(bits) +
         "-bit integer";
}

Result<std::int64_t, Error> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                        std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (max < 0 || v > static_cast<std::uint64_t>(max)) {
      return make_error(invalid_value(value, expected));
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < min || v > max) return make_error(invalid_value(value, expected));
    return v;
  }
  return make_error(invalid_type(value, expected));
}

Result<std::uint64_t, Error> read_unsigned(const Value& value, std::uint64_t max,
                                           std::string_view expected) {
  // nlohmann stores non-negative integers as unsigned and negative ones as
  // signed; is_number_integer() is true for both.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return make_error(invalid_value(value, expected));
    return v;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) {
      return make_error(invalid_value(value, expected));
    }
    return static_cast<std::uint64_t>(v);
  }
  return make_error(invalid_type(value, expected));
}

}  // namespace detail
}  // namespace corvelle::json
