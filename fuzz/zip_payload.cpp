// The ZIP payload picker on arbitrary bytes: opening, the entry paths, the
// installer choice and the extraction (into a sink that only counts) never
// crash; no accepted entry path leaves the folder; the chosen installer is a
// top-level file with the extension "exe" or "msi".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "updater/installer_payload.h"

namespace {

using corvelle::Ok;
using corvelle::Result;
using corvelle::updater::UpdateError;

// Checks what extraction hands over and keeps nothing.
class CountingSink final : public corvelle::updater::ZipExtractionSink {
 public:
  Result<void, UpdateError> make_directory(const std::string& path) override {
    check(path);
    return Ok{};
  }
  Result<void, UpdateError> begin_file(const std::string& path) override {
    check(path);
    if (open_) std::abort();
    open_ = true;
    return Ok{};
  }
  Result<void, UpdateError> write(std::span<const std::uint8_t> chunk) override {
    if (!open_) std::abort();
    bytes_ += chunk.size();
    return Ok{};
  }
  Result<void, UpdateError> end_file() override {
    if (!open_) std::abort();
    open_ = false;
    return Ok{};
  }

 private:
  static void check(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos) {
      std::abort();
    }
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string component = path.substr(start, end - start);
      if (component.empty() || component == "." || component == "..") std::abort();
      start = end + 1;
    }
  }
  bool open_ = false;
  std::uint64_t bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvelle::updater;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)payload_kind(bytes);
  auto payload = read_zip_payload(bytes);
  if (payload.ok() && payload.value().installer) {
    const ArchiveInstaller& installer = *payload.value().installer;
    const auto extension = file_name_extension(installer.name);
    if (installer.name.find('/') != std::string::npos || !extension ||
        (*extension != "exe" && *extension != "msi")) {
      std::abort();
    }
  } else if (payload.has_error() && updater_error_text(payload.error()).empty()) {
    std::abort();
  }
  CountingSink sink;
  auto extracted = extract_zip_payload(bytes, sink);
  // Extraction may fail where reading did not (broken compressed data), never
  // the other way round.
  if (extracted.ok() && !payload.ok()) std::abort();
  return 0;
}
