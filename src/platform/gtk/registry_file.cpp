/*
 * Converts the registry model to and from its JSON text and provides the case-insensitive lookups
 * on it. RegistryFileData keeps its keys in a vector, and each RegistryKeyEntry keeps its named
 * values in a vector; find_key, find_value, ensure_key and remove_key scan these linearly with
 * registry_names_equal and act on the first match. parse_registry_file rejects anything
 * off-format, case-insensitive duplicates included, so parsed data holds each name once. Value
 * bytes are written as hex through to_hex and read through from_hex.
 */
#include "platform/gtk/registry_file.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "support/ascii.h"

namespace corvelle::platform::gtk {

namespace {

// Lower-case digits, indexed by a nibble 0..15, so written data is always lower-case hex.
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Returns the digit's value, or -1 for any other character; both cases are accepted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first: 0x2f becomes "2f".
    out.push_back(HEX_DIGITS[b >> 4]);
    out.push_back(HEX_DIGITS[b & 0x0f]);
  }
  return out;
}

// Clears out before filling it; on a bad digit it returns false with out partly filled. "2F00"
// gives {0x2f, 0x00}, while "2f0" fails on its odd length.
bool from_hex(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

bool registry_names_equal(std::string_view a, std::string_view b) {
  return ascii::equal_ignoring_case(a, b);
}

bool is_valid_registry_key_path(std::string_view path) {
  // An empty component shows as a leading, trailing or doubled backslash: "a\b" passes, while
  // "\a", "a\" and "a\\b" do not.
  if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  return path.find("\\\\") == std::string_view::npos;
}

RegistryValueEntry* RegistryKeyEntry::find_value(std::string_view name) {
  for (auto& v : values) {
    if (registry_names_equal(v.name, name)) return &v;
  }
  return nullptr;
}

const RegistryValueEntry* RegistryKeyEntry::find_value(std::string_view name) const {
  // The const overloads reuse the non-const search through const_cast and hand back a const
  // pointer.
  return const_cast<RegistryKeyEntry*>(this)->find_value(name);
}

RegistryKeyEntry* RegistryFileData::find_key(std::string_view path) {
  for (auto& k : keys) {
    if (registry_names_equal(k.path, path)) return &k;
  }
  return nullptr;
}

const RegistryKeyEntry* RegistryFileData::find_key(std::string_view path) const {
  return const_cast<RegistryFileData*>(this)->find_key(path);
}

// The returned reference points into keys and is invalidated by any later growth of that vector,
// such as another ensure_key with a new path.
RegistryKeyEntry& RegistryFileData::ensure_key(std::string_view path) {
  if (auto* k = find_key(path)) return *k;
  keys.push_back(RegistryKeyEntry{std::string(path), {}});
  return keys.back();
}

// Returns as soon as it has erased the first match, since the iterator is no longer valid after
// erase.
bool RegistryFileData::remove_key(std::string_view path) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (registry_names_equal(it->path, path)) {
      keys.erase(it);
      return true;
    }
  }
  return false;
}

RegistryFileData default_registry_data() {
  RegistryFileData data;
  // Added in this order, which is also the order in which serialize writes them.
  data.ensure_key(REGISTRY_RUN_KEY);
  data.ensure_key(REGISTRY_STARTUP_APPROVED_RUN_KEY);
  data.ensure_key(REGISTRY_CLASSES_KEY);
  return data;
}

Result<RegistryFileData, std::string> parse_registry_file(std::string_view text) {
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return make_error(std::string("not a JSON document"));
  if (!doc.is_object()) return make_error(std::string("the top level is not an object"));
  auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || format->get<std::string>() != REGISTRY_FILE_FORMAT) {
    return make_error(std::string("missing or unknown \"format\""));
  }
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return make_error(std::string("missing \"keys\" array"));

  RegistryFileData data;
  for (const auto& key : *keys) {
    if (!key.is_object()) return make_error(std::string("a key is not an object"));
    auto path = key.find("path");
    auto values = key.find("values");
    if (path == key.end() || !path->is_string()) return make_error(std::string("a key has no \"path\" text"));
    if (values == key.end() || !values->is_array()) {
      return make_error(std::string("a key has no \"values\" array"));
    }
    std::string path_text = path->get<std::string>();
    if (!is_valid_registry_key_path(path_text)) return make_error("invalid key path: " + path_text);
    // Checked case-insensitively against the keys already read, so "Run" after "RUN" is rejected;
    // the first error ends the parse and no partial data is returned.
    if (data.find_key(path_text) != nullptr) return make_error("key given twice: " + path_text);
    RegistryKeyEntry entry{path_text, {}};
    for (const auto& value : *values) {
      if (!value.is_object()) return make_error(std::string("a value is not an object"));
      auto name = value.find("name");
      auto type = value.find("type");
      auto bytes = value.find("data");
      if (name == value.end() || !name->is_string()) return make_error(std::string("a value has no \"name\" text"));
      // is_number_unsigned is false for negative and fractional numbers, so only whole numbers
      // from 0 to 0xFFFFFFFF reach the cast below.
      if (type == value.end() || !type->is_number_unsigned() ||
          type->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return make_error(std::string("a value has no valid \"type\""));
      }
      if (bytes == value.end() || !bytes->is_string()) return make_error(std::string("a value has no \"data\" text"));
      std::string value_name = name->get<std::string>();
      if (entry.find_value(value_name) != nullptr) return make_error("value given twice: " + value_name);
      RegistryValueEntry v;
      v.name = value_name;
      v.value.type = static_cast<RegistryValueType>(type->get<std::uint64_t>());
      if (!from_hex(bytes->get<std::string>(), v.value.data)) {
        return make_error("value data is not hex: " + value_name);
      }
      entry.values.push_back(std::move(v));
    }
    data.keys.push_back(std::move(entry));
  }
  return data;
}

std::string serialize_registry_file(const RegistryFileData& data) {
  // ordered_json keeps insertion order, so "format" comes before "keys" and "path" before "values"
  // in the output, as in the layout above.
  nlohmann::ordered_json doc;
  doc["format"] = REGISTRY_FILE_FORMAT;
  doc["keys"] = nlohmann::ordered_json::array();
  for (const auto& key : data.keys) {
    nlohmann::ordered_json k;
    k["path"] = key.path;
    k["values"] = nlohmann::ordered_json::array();
    for (const auto& v : key.values) {
      nlohmann::ordered_json value;
      value["name"] = v.name;
      value["type"] = static_cast<std::uint32_t>(v.value.type);
      value["data"] = to_hex(v.value.data);
      k["values"].push_back(std::move(value));
    }
    doc["keys"].push_back(std::move(k));
  }
  // Invalid UTF-8 in a name is written as U+FFFD rather than failing the save.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace corvelle::platform::gtk
