// The file format of the gtk layer's stand-in for the per-user registry: a
// JSON document of keys, each with its typed values, the data kept as the
// exact bytes a Windows registry would store (REG_SZ as UTF-16LE with its NUL).
//
//   {
//     "format": "corvelle-registry-1",
//     "keys": [
//       {"path": "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
//        "values": [{"name": "Corvelle", "type": 1, "data": "2f00...0000"}]}
//     ]
//   }
//
// "type" is the registry type number, "data" the bytes in lower-case hex.
// Key paths and value names keep the case they were first written in and
// compare case-insensitively (ASCII), as the registry's do.
//
// Pure logic: no file access and no GTK, so that it is tested on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "support/result.h"

namespace corvelle::platform::gtk {

inline constexpr std::string_view REGISTRY_FILE_FORMAT = "corvelle-registry-1";

// Keys that every Windows user profile has; the store starts with them, so
// that a fresh profile behaves like a fresh Windows account.
inline constexpr std::string_view REGISTRY_RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view REGISTRY_STARTUP_APPROVED_RUN_KEY =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view REGISTRY_CLASSES_KEY = "Software\\Classes";

// ASCII case-insensitive equality, the registry's rule for key paths and
// value names.
bool registry_names_equal(std::string_view a, std::string_view b);

// Whether `path` is a usable key path: not empty, no empty component (a
// leading, trailing or doubled "\"), no NUL.
bool is_valid_registry_key_path(std::string_view path);

struct RegistryValueEntry {
  std::string name;
  RegistryValue value;
  friend bool operator==(const RegistryValueEntry&, const RegistryValueEntry&) = default;
};

struct RegistryKeyEntry {
  std::string path;
  std::vector<RegistryValueEntry> values;  // in the order they were first set

  RegistryValueEntry* find_value(std::string_view name);
  const RegistryValueEntry* find_value(std::string_view name) const;
  friend bool operator==(const RegistryKeyEntry&, const RegistryKeyEntry&) = default;
};

struct RegistryFileData {
  std::vector<RegistryKeyEntry> keys;

  RegistryKeyEntry* find_key(std::string_view path);
  const RegistryKeyEntry* find_key(std::string_view path) const;
  // Adds an empty key unless one of that path exists; returns it.
  RegistryKeyEntry& ensure_key(std::string_view path);
  // Removes the key and its values (not its subkeys: they are keys of their
  // own here); false when there was none.
  bool remove_key(std::string_view path);
  friend bool operator==(const RegistryFileData&, const RegistryFileData&) = default;
};

// The contents of a profile that has no file yet: the standard keys, no values.
RegistryFileData default_registry_data();

// Reads a registry file. Anything that is not exactly the format above (bad
// JSON, a missing or mistyped member, odd or non-hex data, a type above
// 0xFFFFFFFF, an invalid key path, a key or a value name given twice) is an
// error with a short reason; nothing is guessed.
Result<RegistryFileData, std::string> parse_registry_file(std::string_view text);

// Writes the data in the format above (two-space indentation, a final line
// feed). parse_registry_file(serialize_registry_file(d)) == d.
std::string serialize_registry_file(const RegistryFileData& data);

}  // namespace corvelle::platform::gtk
