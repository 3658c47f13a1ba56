/*
 * Picks a name under the system temporary folder from a random number and the process id, and
 * keeps the first name that create_directory newly makes, giving up after 100 tries. The
 * destructor removes the folder with everything in it and ignores any error.
 */
#include "test_support/temp_folder.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvelle::test_support {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
int process_id() { return _getpid(); }
#else
int process_id() { return getpid(); }
#endif

}  // namespace

TempFolder::TempFolder() {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("corvelle-test-" + std::to_string(device()) +
                                                      std::to_string(process_id()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace corvelle::test_support
