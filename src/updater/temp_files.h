// The folder and file an installer is written to: UPDATE_TEMP_DIR, a new
// folder in the system temporary folder named after the product and the
// update's version, and the installer file in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"
#include "updater/update_error.h"

namespace corvelle::updater {

inline constexpr std::size_t TEMP_DIR_RANDOM_CHARACTERS = 6;
inline constexpr std::uint32_t TEMP_DIR_ATTEMPTS = 65'536;
// The attempt before which the name generator is seeded again from the
// operating system's random source.
inline constexpr std::uint32_t TEMP_DIR_RESEED_ATTEMPT = 4;

// "{product}-{version}-updater-".
[[nodiscard]] std::string update_temp_dir_prefix(std::string_view product_name,
                                                 std::string_view version);

// Creates one folder at `path` (mode 0700); the errno value on failure.
using MakeDirectory = std::function<int(const std::filesystem::path& path)>;

// make_update_temp_dir: in `base` (made absolute against the current folder
// when relative), up to 65,536 attempts to create the prefix followed by 6
// characters from A-Z, a-z and 0-9. A name that exists already (or an
// address-in-use error) leads to the next attempt; any other error is
// returned. After the last attempt: "too many temporary files exist" with the
// base folder. The folder is kept: nothing deletes it later.
[[nodiscard]] Result<std::filesystem::path, UpdateError> make_update_temp_dir(
    const std::filesystem::path& base, std::string_view product_name, std::string_view version,
    const MakeDirectory& make_directory = {});

// A written installer file that is deleted when the record goes (a failed
// start) unless it was released.
class TempFileRecord {
 public:
  explicit TempFileRecord(std::filesystem::path path) : path_(std::move(path)), owned_(true) {}
  TempFileRecord(TempFileRecord&& other) noexcept
      : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  TempFileRecord& operator=(TempFileRecord&& other) noexcept;
  TempFileRecord(const TempFileRecord&) = delete;
  TempFileRecord& operator=(const TempFileRecord&) = delete;
  ~TempFileRecord() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Keeps the file.
  void release() { owned_ = false; }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
  bool owned_ = false;
};

struct WrittenInstaller {
  std::filesystem::path path;
  TempFileRecord record;
};

// write_installer_file: a new UPDATE_TEMP_DIR in `base`, and in it the new
// file "{product}-{version}-installer{extension}" (".exe" or ".msi") with all
// of `bytes`. When the file cannot be written whole, neither it nor the new
// folder stays.
[[nodiscard]] Result<WrittenInstaller, UpdateError> write_installer_file(
    const std::filesystem::path& base, std::string_view product_name, std::string_view version,
    std::span<const std::uint8_t> bytes, std::string_view extension);

// Writes all of `bytes` to a new file at `path` (it must not exist); a file
// it created and could not finish is removed again.
[[nodiscard]] Result<void, UpdateError> write_new_file(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

// Removes `folder` with everything in it, without following links. One
// folder is open at a time and nothing recurses, so a deep tree takes neither
// descriptors nor stack. False when something could not be removed.
bool remove_folder_tree(const std::filesystem::path& folder);

}  // namespace corvelle::updater
