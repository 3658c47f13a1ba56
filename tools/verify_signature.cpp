// verify-signature FILE SIGNATURE PUBKEY
//
// Verifies FILE against a minisign signature with the updater's checks.
// SIGNATURE and PUBKEY are the base64 texts of a whole minisign signature file
// and public-key file (as the update manifest and the settings carry them).
// Prints "ok" and exits 0, or prints the error's text and exits 1; a usage
// error exits 2.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <utility>

#include "support/minisign.h"
#include "support/result.h"

namespace {

// The file mapped read-only; the verifier reads it straight from the page
// cache, with no copy and no buffer of the file's size to fault in first.
class MappedFile {
 public:
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }

  static corvelle::Result<MappedFile> open(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return corvelle::make_error(std::string(std::strerror(errno)));
    struct stat info {};
    if (fstat(fd, &info) != 0) return fail(fd);
    if (!S_ISREG(info.st_mode)) {
      close(fd);
      return corvelle::make_error(std::string("not a regular file"));
    }
    MappedFile file;
    file.size_ = static_cast<std::size_t>(info.st_size);
    if (file.size_ > 0) {
      void* data = mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (data == MAP_FAILED) return fail(fd);
      file.data_ = data;
      madvise(data, file.size_, MADV_SEQUENTIAL);
    }
    close(fd);
    return file;
  }

  // An empty file has no mapping; the span is then empty.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  MappedFile() = default;

  static corvelle::Result<MappedFile> fail(int fd) {
    const int error = errno;
    close(fd);
    return corvelle::make_error(std::string(std::strerror(error)));
  }

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: verify-signature FILE SIGNATURE PUBKEY\n"
                 "  SIGNATURE, PUBKEY: base64 of a whole minisign signature file and public-key "
                 "file\n";
    return 2;
  }
  auto file = MappedFile::open(argv[1]);
  if (file.has_error()) {
    std::cout << argv[1] << ": " << file.error() << "\n";
    return 1;
  }
  // The same checks as the updater's, on the mapped bytes; the tool installs
  // nothing, so it needs no VerifiedUpdate.
  auto verified = corvelle::minisign::check_signature(file->bytes(), argv[2], argv[3]);
  if (verified.has_error()) {
    std::cout << verified.error().text << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
