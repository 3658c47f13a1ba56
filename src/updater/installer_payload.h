// What a downloaded update holds, by its first bytes, and the reading of ZIP
// payloads: the entries' paths (refusing any that would leave the extraction
// folder), the extraction through a sink, and the choice of the installer
// among the top-level files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "updater/update_error.h"

namespace corvelle::updater {

enum class PayloadKind {
  zip_archive,                // 50 4B 03 04 / 05 06 / 07 08, or 50 4B 30 30 50 4B 03 04
  windows_executable,         // 4D 5A ("MZ")
  windows_installer_package,  // D0 CF 11 E0 A1 B1 1A E1 (compound file)
};

// The payload's kind by its first bytes, tested in the order above; none for
// anything else.
[[nodiscard]] std::optional<PayloadKind> payload_kind(std::span<const std::uint8_t> bytes);

enum class WindowsInstallerKind { nsis, msi };

// The installer to start among the top-level files of an extracted archive:
// in name order (bytes), the first whose file-name extension is exactly "exe"
// (nsis) or exactly "msi" (msi). The extension is the text after the last ".",
// and a name that starts with its only "." has none.
struct ArchiveInstaller {
  std::string name;
  WindowsInstallerKind kind = WindowsInstallerKind::nsis;
  friend bool operator==(const ArchiveInstaller&, const ArchiveInstaller&) = default;
};
[[nodiscard]] std::optional<ArchiveInstaller> pick_archive_installer(
    std::vector<std::string> top_level_file_names);

// The file-name extension as above; none when the name has none.
[[nodiscard]] std::optional<std::string_view> file_name_extension(std::string_view name);

// One entry of a ZIP payload.
struct ZipEntry {
  std::uint64_t index = 0;
  // The path inside the extraction folder: components joined by "/", with "."
  // and empty components dropped and ".." resolved; never empty for a file.
  std::string path;
  bool directory = false;
};

struct ZipPayload {
  std::vector<ZipEntry> entries;  // in archive order
  std::optional<ArchiveInstaller> installer;
};

// The entry path an archive name stands for, or an error when it would leave
// the folder: an absolute path ("/x", "\x"), a drive or stream name (any ":"),
// or ".." above the top. "/" and "\" both separate components. An empty result
// is the folder itself.
[[nodiscard]] Result<std::string, UpdateError> enclosed_entry_path(std::string_view name);

// Receives what extraction writes.
class ZipExtractionSink {
 public:
  virtual ~ZipExtractionSink() = default;
  virtual Result<void, UpdateError> make_directory(const std::string& path) = 0;
  virtual Result<void, UpdateError> begin_file(const std::string& path) = 0;
  virtual Result<void, UpdateError> write(std::span<const std::uint8_t> chunk) = 0;
  virtual Result<void, UpdateError> end_file() = 0;
};

// Opens `bytes` as a ZIP archive and reads every entry's path (archive errors
// and refused paths: the archive kind of UpdateError), then the installer
// among its top-level files.
[[nodiscard]] Result<ZipPayload, UpdateError> read_zip_payload(std::span<const std::uint8_t> bytes);

// read_zip_payload, then every entry handed to `sink` in archive order:
// directories as they are, files with their decompressed contents.
[[nodiscard]] Result<ZipPayload, UpdateError> extract_zip_payload(
    std::span<const std::uint8_t> bytes, ZipExtractionSink& sink);

// Extracts `bytes` into `folder` (new and empty) and picks the installer
// among its top-level files; none is "binary for the current target not found
// in the archive". On every failure the folder goes again, with all that was
// written to it.
[[nodiscard]] Result<ArchiveInstaller, UpdateError> extract_archive_installer(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// A sink that writes under `folder` (which must exist): directories are made
// as needed, files are created (or replaced) without following links.
class FolderExtractionSink final : public ZipExtractionSink {
 public:
  explicit FolderExtractionSink(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FolderExtractionSink() override;
  FolderExtractionSink(const FolderExtractionSink&) = delete;
  FolderExtractionSink& operator=(const FolderExtractionSink&) = delete;

  Result<void, UpdateError> make_directory(const std::string& path) override;
  Result<void, UpdateError> begin_file(const std::string& path) override;
  Result<void, UpdateError> write(std::span<const std::uint8_t> chunk) override;
  Result<void, UpdateError> end_file() override;

 private:
  enum class FolderDepth { parents_only, whole_path };
  // Makes the missing folders of `path` from the top down: its parents, and
  // the path itself for whole_path.
  Result<void, UpdateError> make_folders(const std::string& path, FolderDepth depth);
  std::filesystem::path folder_;
  int fd_ = -1;
};

}  // namespace corvelle::updater
