// verify-signature FILE SIGNATURE PUBKEY
//
// Verifies FILE against a minisign signature the way the updater does.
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
#include <string>
#include <vector>

#include "support/minisign.h"
#include "support/result.h"

namespace {

// A large buffer is faulted in page by page as it is filled; ask for huge
// pages where the kernel gives them on request. Only a hint: failure is fine.
void advise_huge_pages(void* start, std::size_t size) {
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (begin + size) & ~(HUGE_PAGE - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The whole file in memory, as the updater holds a download.
corvelle::Result<std::vector<std::uint8_t>> read_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return corvelle::make_error(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> data;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    data.reserve(static_cast<std::size_t>(info.st_size));
    advise_huge_pages(data.data(), data.capacity());
  }
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      return corvelle::make_error(std::string(std::strerror(error)));
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  close(fd);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: verify-signature FILE SIGNATURE PUBKEY\n"
                 "  SIGNATURE, PUBKEY: base64 of a whole minisign signature file and public-key "
                 "file\n";
    return 2;
  }
  auto data = read_file(argv[1]);
  if (data.has_error()) {
    std::cout << argv[1] << ": " << data.error() << "\n";
    return 1;
  }
  auto verified =
      corvelle::minisign::verify_update_signature(std::move(data).value(), argv[2], argv[3]);
  if (verified.has_error()) {
    std::cout << verified.error().text << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}
