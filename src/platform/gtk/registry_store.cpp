/*
 * Backs RegistryKey objects with a registry file on disk, reading the whole file again for every
 * query and rewriting it for every change. Reads go through read(), which holds the store's mutex
 * while loading. Changes go through modify(), which also holds a lock file next to the data file
 * from the load to the atomic write, with a lambda applying the change in between. open_key hands
 * out FileRegistryKey objects that share ownership of the store, and each one checks its access
 * mask before passing the call on to the store.
 */
#include "platform/gtk/registry_store.h"

#include "platform/gtk/file_util.h"
#include "platform/state_file.h"

namespace corvelle::platform::gtk {

namespace {

// A file that exists but cannot be parsed, or is not a regular file, is reported as a corrupt
// database and is not replaced.
OsError bad_database() { return OsError{OS_ERROR_BADDB, "The configuration registry database is corrupt."}; }
OsError key_deleted() {
  return OsError{OS_ERROR_KEY_DELETED,
                 "Illegal operation attempted on a registry key that has been marked for deletion."};
}

// Bits tested in the RegistryAccess mask: a key opened with 0x0001 alone can query, but setting
// and deleting are denied.
constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;

bool allows(RegistryAccess access, std::uint32_t right) {
  return (static_cast<std::uint32_t>(access) & right) != 0;
}

// A data file F is locked through a file named F.lock next to it.
std::filesystem::path lock_path_of(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

OsResult<RegistryFileData> load(const std::filesystem::path& file) {
  auto text = read_state_file(file);
  if (text.has_error()) {
    switch (text.error().kind) {
      case StateFileFailure::not_found:
        // A missing file reads as the default keys; nothing is written until the first change,
        // which saves them along with it.
        return default_registry_data();
      case StateFileFailure::not_regular:
        return make_error(bad_database());  // unreadable, and never overwritten
      case StateFileFailure::unreadable:
        break;
    }
    return make_error(os_error_from_errno(text.error().error_number));
  }
  auto parsed = parse_registry_file(text.value());
  if (parsed.has_error()) return make_error(bad_database());
  return std::move(parsed).value();
}

class FileRegistryKey final : public RegistryKey {
 public:
  FileRegistryKey(std::shared_ptr<RegistryFileStore> store, std::string path, RegistryAccess access)
      : store_(std::move(store)), path_(std::move(path)), access_(access) {}

 protected:
  OsResult<RegistryValue> query_value_impl(std::string_view name) const override {
    if (!allows(access_, KEY_QUERY_VALUE)) return make_error(os_error(OS_ERROR_ACCESS_DENIED));
    return store_->query_value(path_, name);
  }
  OsResult<void> set_value_impl(std::string_view name, const RegistryValue& value) override {
    if (!allows(access_, KEY_SET_VALUE)) return make_error(os_error(OS_ERROR_ACCESS_DENIED));
    return store_->set_value(path_, name, value);
  }
  OsResult<void> delete_value_impl(std::string_view name) override {
    if (!allows(access_, KEY_SET_VALUE)) return make_error(os_error(OS_ERROR_ACCESS_DENIED));
    return store_->delete_value(path_, name);
  }

 private:
  std::shared_ptr<RegistryFileStore> store_;
  std::string path_;
  RegistryAccess access_;
};

}  // namespace

RegistryFileStore::RegistryFileStore(std::filesystem::path file) : file_(std::move(file)) {}

OsResult<RegistryFileData> RegistryFileStore::read() const {
  std::lock_guard lock(mutex_);
  return load(file_);
}

OsResult<bool> RegistryFileStore::key_exists(std::string_view path) const {
  auto data = read();
  if (data.has_error()) return make_error(data.error());
  return data.value().find_key(path) != nullptr;
}

OsResult<std::unique_ptr<RegistryKey>> RegistryFileStore::open_key(std::string_view path,
                                                                   RegistryAccess access) {
  // An ill-formed path is reported as not found here, whereas create_key reports it as an invalid
  // parameter.
  if (!is_valid_registry_key_path(path)) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  auto exists = key_exists(path);
  if (exists.has_error()) return make_error(exists.error());
  if (!exists.value()) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  std::unique_ptr<RegistryKey> key =
      std::make_unique<FileRegistryKey>(shared_from_this(), std::string(path), access);
  return key;
}

OsResult<RegistryValue> RegistryFileStore::query_value(std::string_view key, std::string_view name) const {
  auto data = read();
  if (data.has_error()) return make_error(data.error());
  const auto* entry = data.value().find_key(key);
  // The key existed when it was opened, so its absence now gives key_deleted instead of not-found.
  if (entry == nullptr) return make_error(key_deleted());
  const auto* value = entry->find_value(name);
  if (value == nullptr) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  return value->value;
}

template <class Change>
OsResult<void> RegistryFileStore::modify(Change&& change) {
  // The in-process mutex comes first, then the folder, then the lock file, and only after these
  // the load, so the change is applied to the latest data on disk.
  std::lock_guard lock(mutex_);
  auto folder = create_private_directories(file_.parent_path());
  if (folder.has_error()) return folder;
  auto file_lock = FileLock::acquire(lock_path_of(file_));
  if (file_lock.has_error()) return make_error(file_lock.error());
  auto data = load(file_);
  if (data.has_error()) return make_error(data.error());
  // If the change fails, nothing is written and the file stays as it was.
  OsResult<void> changed = change(data.value());
  if (changed.has_error()) return changed;
  return write_file_atomically(file_, serialize_registry_file(data.value()));
}

OsResult<void> RegistryFileStore::set_value(std::string_view key, std::string_view name,
                                            const RegistryValue& value) {
  return modify([&](RegistryFileData& data) -> OsResult<void> {
    auto* entry = data.find_key(key);
    if (entry == nullptr) return make_error(key_deleted());
    // An existing value, matched case-insensitively, keeps its first-written name and its
    // position; only its type and data are replaced.
    if (auto* existing = entry->find_value(name)) {
      existing->value = value;
    } else {
      // New values go at the end, and the file keeps that order.
      entry->values.push_back(RegistryValueEntry{std::string(name), value});
    }
    return Ok{};
  });
}

OsResult<void> RegistryFileStore::delete_value(std::string_view key, std::string_view name) {
  return modify([&](RegistryFileData& data) -> OsResult<void> {
    auto* entry = data.find_key(key);
    if (entry == nullptr) return make_error(key_deleted());
    for (auto it = entry->values.begin(); it != entry->values.end(); ++it) {
      if (registry_names_equal(it->name, name)) {
        entry->values.erase(it);
        return Ok{};
      }
    }
    // Deleting a value that is not there is an error, unlike create_key on an existing key, which
    // succeeds without changing the data.
    return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
  });
}

OsResult<void> RegistryFileStore::create_key(std::string_view path) {
  if (!is_valid_registry_key_path(path)) return make_error(os_error(OS_ERROR_INVALID_PARAMETER));
  return modify([&](RegistryFileData& data) -> OsResult<void> {
    data.ensure_key(path);
    return Ok{};
  });
}

// An ill-formed path matches none of the stored keys, all of which passed validation, so it ends
// as not found.
OsResult<void> RegistryFileStore::delete_key(std::string_view path) {
  return modify([&](RegistryFileData& data) -> OsResult<void> {
    if (!data.remove_key(path)) return make_error(os_error(OS_ERROR_FILE_NOT_FOUND));
    return Ok{};
  });
}

}  // namespace corvelle::platform::gtk
