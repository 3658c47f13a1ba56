/*
 * Creates a new, randomly named folder under a base path, writes the installer bytes into a new
 * file there, and guards that file with TempFileRecord, which deletes it on destruction unless
 * released. write_installer_file chains make_update_temp_dir and write_new_file, and removes the
 * folder again when the write fails. remove_folder_tree deletes a whole tree without recursion.
 * Failures become UpdateError values built from errno codes.
 */
#include "updater/temp_files.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "support/utf8.h"
#include "updater/native_file.h"

namespace corvelle::updater {
namespace {

constexpr std::string_view NAME_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A cheap first seed; the operating system's random source is asked only when
// the first names were all taken.
std::uint64_t quick_seed() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  // Mixing the clock ticks with the thread id's hash makes two threads starting at the same tick
  // unlikely to draw the same names.
  return static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(thread) << 1);
}

std::uint64_t system_seed() {
  std::random_device device;
  // random_device yields unsigned int, so two draws are combined to fill 64 bits.
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

std::string update_temp_dir_prefix(std::string_view product_name, std::string_view version) {
  std::string prefix(product_name);
  prefix += '-';
  prefix += version;
  prefix += "-updater-";
  return prefix;
}

Result<std::filesystem::path, UpdateError> make_update_temp_dir(
    const std::filesystem::path& base_folder, std::string_view product_name,
    std::string_view version, const MakeDirectory& make_directory) {
  std::error_code error;
  std::filesystem::path base = base_folder;
  if (base.is_relative()) {
    // The base is made absolute once, so the returned path and the error text do not depend on the
    // current folder afterwards.
    base = std::filesystem::absolute(base, error);
    if (error) return make_error(io_error_from_errno(error.value()));
  }
  const std::string prefix = update_temp_dir_prefix(product_name, version);
  std::mt19937_64 generator(quick_seed());
  // 62 characters in 6 positions give 62^6 = 56,800,235,584 possible names.
  std::uniform_int_distribution<std::size_t> pick(0, NAME_CHARACTERS.size() - 1);
  for (std::uint32_t attempt = 1; attempt <= TEMP_DIR_ATTEMPTS; ++attempt) {
    // Attempts 1 to 3 use the quick seed; from attempt 4 on, names come from a generator seeded by
    // the system, so a seed that keeps producing taken names is replaced.
    if (attempt == TEMP_DIR_RESEED_ATTEMPT) generator.seed(system_seed());
    std::string name = prefix;
    for (std::size_t i = 0; i < TEMP_DIR_RANDOM_CHARACTERS; ++i) {
      name += NAME_CHARACTERS[pick(generator)];
    }
    std::filesystem::path candidate = base / name;
    // An injected make_directory, when set, is used instead of the native call.
    const int code = make_directory ? make_directory(candidate) : native::make_private_directory(candidate);
    if (code == 0) return candidate;
    // EADDRINUSE is retried like an existing name; every other code ends the search at once.
    if (code == EEXIST || code == EADDRINUSE) continue;
    return make_error(io_error_from_errno(code));
  }
  // Reached only after 65,536 failed attempts in a row.
  return make_error(
      update_error(UpdateErrorKind::io, "too many temporary files exist at path " + utf8::path_text(base)));
}

TempFileRecord& TempFileRecord::operator=(TempFileRecord&& other) noexcept {
  if (this != &other) {
    // This record's own file is deleted before it takes over other's path, and other is disowned
    // so that only one record deletes the file.
    remove();
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void TempFileRecord::remove() noexcept {
  // Removal errors are ignored because this also runs in the destructor, which must not throw.
  if (owned_) (void)native::remove_file(path_);
  owned_ = false;
}

Result<void, UpdateError> write_new_file(const std::filesystem::path& path,
                                         std::span<const std::uint8_t> bytes) {
  // With Existing::fail an existing path makes the open fail, so the cleanup below can only ever
  // remove a file this call created.
  const int fd = native::open_for_writing(path, native::Existing::fail);
  if (fd < 0) return make_error(io_error_from_errno(errno));
  while (!bytes.empty()) {
    const long n = native::write_some(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write wrote nothing and is simply retried.
      if (errno == EINTR) continue;
      const int code = errno;
      (void)native::close_file(fd);
      (void)native::remove_file(path);  // the file this call created, partly written
      return make_error(io_error_from_errno(code));
    }
    // Short writes advance the span by the count written: a 10-byte span after a 4-byte write has
    // 6 bytes left.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  // A failing close can mean the data were not stored, so the file is removed then as well.
  if (native::close_file(fd) != 0) {
    const int code = errno;
    (void)native::remove_file(path);
    return make_error(io_error_from_errno(code));
  }
  return Ok{};
}

Result<WrittenInstaller, UpdateError> write_installer_file(const std::filesystem::path& base,
                                                           std::string_view product_name,
                                                           std::string_view version,
                                                           std::span<const std::uint8_t> bytes,
                                                           std::string_view extension) {
  auto folder = make_update_temp_dir(base, product_name, version);
  if (folder.has_error()) return make_error(std::move(folder).error());
  std::string name(product_name);
  name += '-';
  name += version;
  name += "-installer";
  name += extension;
  std::filesystem::path path = folder.value() / name;
  auto written = write_new_file(path, bytes);
  if (written.has_error()) {
    (void)native::remove_empty_directory(folder.value());
    return make_error(std::move(written).error());
  }
  // The record owns deletion of the file only; the folder stays in every case.
  return WrittenInstaller{path, TempFileRecord(path)};
}

bool remove_folder_tree(const std::filesystem::path& top) {
  struct Pending {
    std::filesystem::path folder;
    bool listed = false;
  };
  std::vector<Pending> pending;
  pending.push_back(Pending{top});
  // complete turns false on any failed listing or removal, but the walk continues, so as much as
  // possible is removed.
  bool complete = true;
  while (!pending.empty()) {
    // A folder is listed once: its files go, its folders are queued above it;
    // when it comes up again they are gone (or could not go) and it follows.
    if (!pending.back().listed) {
      pending.back().listed = true;
      const std::filesystem::path folder = pending.back().folder;
      std::vector<std::filesystem::path> subfolders;
      std::error_code error;
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
           it.increment(error)) {
        // A link to a folder is not a plain directory, so it is removed as a file and never
        // descended into.
        if (native::is_plain_directory(it->path())) {
          subfolders.push_back(it->path());
        } else if (native::remove_file(it->path()) != 0) {
          complete = false;
        }
      }
      // A folder whose listing failed is still tried for removal, which fails if anything remains
      // in it.
      if (error) complete = false;
      for (auto& subfolder : subfolders) pending.push_back(Pending{std::move(subfolder)});
      // A folder with subfolders is revisited once they are popped; a folder without them falls
      // through and is removed now.
      if (!subfolders.empty()) continue;
    }
    // For top/a/b: top is listed and a is pushed, a is listed and b is pushed, b has no subfolders
    // and is removed, then a, then top.
    if (native::remove_empty_directory(pending.back().folder) != 0) complete = false;
    pending.pop_back();
  }
  return complete;
}

}  // namespace corvelle::updater
