#include "test_support/minisign_tool.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "test_support/process.h"

namespace corvelle::test_support {

std::string find_minisign() {
#ifdef _WIN32
  // Under wine a Unix program cannot be run and waited for: CTest makes the
  // tool's files first (tests/support/minisign_fixture.sh).
  return {};
#else
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / "minisign";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
#endif
}

bool minisign_available() {
  std::string output;
  return run_program({"minisign", "-v"}, &output) == 0;
}

}  // namespace corvelle::test_support
