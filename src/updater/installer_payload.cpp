/*
 * Classifies a downloaded payload by its leading bytes and, for a ZIP payload, reads and extracts
 * it through libzip calls loaded at run time. open_archive wraps the in-memory bytes in a borrowed
 * libzip source. read_entries normalises every entry path with enclosed_entry_path and picks the
 * installer from the top-level files. extract_zip_payload then feeds the entries to a
 * ZipExtractionSink in archive order and checks each file's data against its recorded size.
 * FolderExtractionSink writes under one folder, and extract_archive_installer removes that folder
 * when extraction fails or finds no installer.
 */
#include "updater/installer_payload.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "updater/native_file.h"
#include "updater/temp_files.h"
#include "updater/update_libraries.h"

namespace corvelle::updater {
namespace {

// Gives false for a payload shorter than the prefix, so std::equal never reads past its end.
bool starts_with_bytes(std::span<const std::uint8_t> bytes,
                       std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

UpdateError archive_error(std::string text) {
  return update_error(UpdateErrorKind::archive, std::move(text));
}

// The libzip calls (update_libraries.h). Asked for only after open_archive
// has found them.
const ZipCalls& zip() { return update_libraries()->zip; }

// The archive texts for a libzip error.
UpdateError archive_error_from(zip_error_t* error) {
  // The libzip code picks the message. Only the unsupported and invalid cases add libzip's own
  // text.
  const int code = zip().error_code_zip(error);
  const std::string text = zip().error_strerror(error);
  switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return archive_error("provided password is incorrect");
    case ZIP_ER_NOENT:
      return archive_error("specified file not found in archive");
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP:
      return archive_error("unsupported Zip archive: " + text);
    case ZIP_ER_MEMORY:
    case ZIP_ER_INTERNAL:
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE:
      return archive_error("i/o error");
    default:
      // The buffer is in memory: a read or seek past its end, a bad CRC and
      // the like all mean a broken archive.
      return archive_error("invalid Zip archive: " + text);
  }
}

// The archive is discarded rather than closed, so nothing is ever written back.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip().discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryFileCloser {
  void operator()(zip_file_t* file) const { zip().fclose(file); }
};
using EntryFileHandle = std::unique_ptr<zip_file_t, EntryFileCloser>;

Result<ArchiveHandle, UpdateError> open_archive(std::span<const std::uint8_t> bytes) {
  // The first archive loads libzip; without it the archive cannot be read,
  // as when libzip itself fails to open it.
  if (update_libraries() == nullptr) return make_error(archive_error("i/o error"));
  zip_error_t error;
  zip().error_init(&error);
  // The buffer is borrowed (freep 0): the source never frees or changes it.
  zip_source_t* source = zip().source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    UpdateError result = archive_error_from(&error);
    zip().error_fini(&error);
    return make_error(std::move(result));
  }
  // Once the archive opens, it owns the source. On failure the source is still ours, which is why
  // it is freed on that path.
  zip_t* archive = zip().open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip().source_free(source);
    UpdateError result = archive_error_from(&error);
    zip().error_fini(&error);
    return make_error(std::move(result));
  }
  zip().error_fini(&error);
  return ArchiveHandle(archive);
}

Result<ZipPayload, UpdateError> read_entries(zip_t* archive) {
  const zip_int64_t count = zip().get_num_entries(archive, 0);
  if (count < 0) return make_error(archive_error_from(zip().get_error(archive)));
  ZipPayload payload;
  // The reservation is capped at 1 << 16 = 65536 entries, so a huge entry count in a broken
  // archive cannot force one large allocation up front.
  payload.entries.reserve(static_cast<std::size_t>(std::min<zip_int64_t>(count, 1 << 16)));
  std::vector<std::string> top_level_files;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip().get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) return make_error(archive_error_from(zip().get_error(archive)));
    const std::string_view name(raw_name);
    auto path = enclosed_entry_path(name);
    if (path.has_error()) return make_error(std::move(path).error());
    // Whether an entry is a directory is judged from the raw name, because normalising drops a
    // trailing separator: "a/b/" becomes "a/b" but stays a directory.
    const bool directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
    // A file whose path normalises to nothing is refused, such as "x/.." (x pushed, then popped).
    // A directory like "./" is kept and skipped later.
    if (!directory && path.value().empty()) {
      return make_error(archive_error("invalid Zip archive: an entry has no file name"));
    }
    // A file counts as top-level when no "/" is left after normalising, so "dir/../setup.exe" is
    // the top-level file "setup.exe".
    if (!directory && path.value().find('/') == std::string::npos) {
      top_level_files.push_back(path.value());
    }
    payload.entries.push_back(ZipEntry{index, std::move(path).value(), directory});
  }
  payload.installer = pick_archive_installer(std::move(top_level_files));
  return payload;
}

UpdateError errno_error(int code) { return io_error_from_errno(code); }

UpdateError size_mismatch() {
  return archive_error("invalid Zip archive: an entry's data does not match its recorded size");
}

}  // namespace

std::optional<PayloadKind> payload_kind(std::span<const std::uint8_t> bytes) {
  // The archive prefixes are tried first; a payload that matches none of the prefixes has no kind.
  if (starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PayloadKind::zip_archive;
  }
  if (starts_with_bytes(bytes, {0x4D, 0x5A})) return PayloadKind::windows_executable;
  if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PayloadKind::windows_installer_package;
  }
  return std::nullopt;
}

std::optional<std::string_view> file_name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot gives no extension, so ".exe" has none. Otherwise the last dot counts, so
  // "a.b.exe" gives "exe".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<ArchiveInstaller> pick_archive_installer(std::vector<std::string> names) {
  // The names are sorted bytewise, so the pick follows that order rather than archive order: given
  // "b.msi" and "a.exe", "a.exe" wins. The extension match is case-sensitive, so "SETUP.EXE" is
  // not taken.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    const auto extension = file_name_extension(name);
    if (extension == "exe") return ArchiveInstaller{std::move(name), WindowsInstallerKind::nsis};
    if (extension == "msi") return ArchiveInstaller{std::move(name), WindowsInstallerKind::msi};
  }
  return std::nullopt;
}

Result<std::string, UpdateError> enclosed_entry_path(std::string_view name) {
  const auto refused = [] {
    return make_error(archive_error("invalid Zip archive: an entry's path leaves the folder"));
  };
  // A leading separator makes the path absolute, so it is refused before any splitting.
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return refused();
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // Looping while start <= size keeps the text after the last separator. "a//b\\c" splits into
  // "a", "", "b" and "c", and the empty piece is skipped.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    // Any colon is refused, which keeps out drive-relative components such as "C:x".
    if (component.find(':') != std::string_view::npos) return refused();
    // ".." removes the last kept component. With nothing left to remove it would climb out of the
    // folder, so "a/../../b" is refused while "a/../b" becomes "b".
    if (component == "..") {
      if (components.empty()) return refused();
      components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  std::string path;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Components are always joined with "/", whichever separator the entry used.
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

Result<ZipPayload, UpdateError> read_zip_payload(std::span<const std::uint8_t> bytes) {
  auto archive = open_archive(bytes);
  if (archive.has_error()) return make_error(std::move(archive).error());
  return read_entries(archive.value().get());
}

Result<ZipPayload, UpdateError> extract_zip_payload(std::span<const std::uint8_t> bytes,
                                                    ZipExtractionSink& sink) {
  auto archive = open_archive(bytes);
  if (archive.has_error()) return make_error(std::move(archive).error());
  zip_t* handle = archive.value().get();
  auto payload = read_entries(handle);
  // Every path in the archive is checked before anything is written, so a bad entry anywhere
  // leaves the sink untouched.
  if (payload.has_error()) return payload;
  // One 64 KiB buffer is reused for the reads of every entry.
  std::vector<std::uint8_t> buffer(1 << 16);
  for (const ZipEntry& entry : payload.value().entries) {
    if (entry.directory) {
      // A directory whose path normalised to nothing is the extraction folder itself, so nothing
      // needs making.
      if (entry.path.empty()) continue;
      auto made = sink.make_directory(entry.path);
      if (made.has_error()) return make_error(std::move(made).error());
      continue;
    }
    // libzip checks the CRC-32 at the end of the data, not its length: the
    // data must come to the recorded size exactly, and nothing past that
    // size is written.
    zip_stat_t recorded{};
    if (zip().stat_index(handle, entry.index, 0, &recorded) != 0) {
      return make_error(archive_error_from(zip().get_error(handle)));
    }
    // Without a recorded size the length check below cannot be made, so the entry is refused as a
    // mismatch.
    if ((recorded.valid & ZIP_STAT_SIZE) == 0) return make_error(size_mismatch());
    std::uint64_t left = recorded.size;
    EntryFileHandle file(zip().fopen_index(handle, entry.index, 0));
    if (!file) return make_error(archive_error_from(zip().get_error(handle)));
    auto begun = sink.begin_file(entry.path);
    if (begun.has_error()) return make_error(std::move(begun).error());
    for (;;) {
      const zip_int64_t n = zip().fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return make_error(archive_error_from(zip().file_get_error(file.get())));
      if (n == 0) break;
      // A read that would pass the recorded size fails before its chunk reaches the sink. With 10
      // bytes recorded, a first read of 12 is refused and none of those bytes are written.
      if (static_cast<std::uint64_t>(n) > left) return make_error(size_mismatch());
      left -= static_cast<std::uint64_t>(n);
      auto written = sink.write(std::span(buffer.data(), static_cast<std::size_t>(n)));
      if (written.has_error()) return make_error(std::move(written).error());
    }
    // Data that ends short of the recorded size is refused as well, although the short data has
    // already gone to the sink.
    if (left != 0) return make_error(size_mismatch());
    auto ended = sink.end_file();
    if (ended.has_error()) return make_error(std::move(ended).error());
  }
  return payload;
}

Result<ArchiveInstaller, UpdateError> extract_archive_installer(std::span<const std::uint8_t> bytes,
                                                               const std::filesystem::path& folder) {
  // The result starts as "no installer" and keeps that value when extraction succeeds but the top
  // level holds no exe or msi file.
  Result<ArchiveInstaller, UpdateError> result = make_error(
      update_error(UpdateErrorKind::no_installer_in_archive));
  {
    // The sink closes the file it was writing before the folder goes.
    FolderExtractionSink sink(folder);
    auto payload = extract_zip_payload(bytes, sink);
    if (payload.has_error()) {
      result = make_error(std::move(payload).error());
    } else if (payload.value().installer) {
      result = std::move(*payload.value().installer);
    }
  }
  // Any failure, an archive without an installer included, removes the whole folder. The result of
  // the removal itself is ignored.
  if (result.has_error()) (void)remove_folder_tree(folder);
  return result;
}

FolderExtractionSink::~FolderExtractionSink() {
  // A file left open by a failed extraction is closed here. end_file sets fd_ to -1, so a finished
  // file is never closed twice.
  if (fd_ >= 0) (void)native::close_file(fd_);
}

Result<void, UpdateError> FolderExtractionSink::make_folders(const std::string& path,
                                                           FolderDepth depth) {
  // One buffer holds the whole path; each level cuts it short with a NUL for
  // its own call, so no level copies its parent and nothing recurses. A path
  // the system would refuse is refused before the first folder is made.
  std::filesystem::path::string_type full = (folder_ / path).native();
  if (full.size() > native::MAX_PATH_CHARACTERS) return make_error(errno_error(ENAMETOOLONG));
  const auto make_one = [&full](std::size_t end) -> Result<void, UpdateError> {
    const native::PathChar kept = full[end];
    full[end] = native::PathChar{};
    int code = native::make_private_directory(full.c_str());
    // An existing folder is fine, anything else in the way is an error.
    if (code == EEXIST && native::is_plain_directory(full.c_str())) code = 0;
    full[end] = kept;
    if (code != 0) return make_error(errno_error(code));
    return Ok{};
  };
  // The scan starts past folder_ and its separator, so folder_ itself is never made. Both "/" and
  // the native separator count. For "a/b/c.exe" it makes "a" and then "a/b"; with whole_path it
  // also makes the full path.
  for (std::size_t i = folder_.native().size() + 1; i < full.size(); ++i) {
    if (full[i] != '/' && full[i] != std::filesystem::path::preferred_separator) continue;
    auto made = make_one(i);
    if (made.has_error()) return made;
  }
  if (depth == FolderDepth::whole_path) return make_one(full.size());
  return Ok{};
}

Result<void, UpdateError> FolderExtractionSink::make_directory(const std::string& path) {
  // Parents first (an entry "a/b/" may come without "a/").
  return make_folders(path, FolderDepth::whole_path);
}

Result<void, UpdateError> FolderExtractionSink::begin_file(const std::string& path) {
  // Any file still open is closed first, so the sink never holds more than one descriptor.
  if (fd_ >= 0) {
    (void)native::close_file(fd_);
    fd_ = -1;
  }
  auto parents = make_folders(path, FolderDepth::parents_only);
  if (parents.has_error()) return parents;
  const std::filesystem::path full = folder_ / path;
  // Existing files are truncated, so a name repeated in the archive keeps only the data of its
  // last entry.
  fd_ = native::open_for_writing(full, native::Existing::truncate);
  if (fd_ < 0) return make_error(errno_error(errno));
  return Ok{};
}

Result<void, UpdateError> FolderExtractionSink::write(std::span<const std::uint8_t> chunk) {
  while (!chunk.empty()) {
    // write_some may write fewer bytes than asked. The loop moves past what was written until the
    // chunk is used up, and repeats a call that a signal interrupted.
    const long n = native::write_some(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_error(errno));
    }
    chunk = chunk.subspan(static_cast<std::size_t>(n));
  }
  return Ok{};
}

Result<void, UpdateError> FolderExtractionSink::end_file() {
  // fd_ is cleared before the close, so the destructor does not retry a close that failed.
  const int fd = fd_;
  fd_ = -1;
  if (native::close_file(fd) != 0) return make_error(errno_error(errno));
  return Ok{};
}

}  // namespace corvelle::updater
