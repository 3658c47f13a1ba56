// Running programs from a test: a temporary folder of its own, and a program
// run without a shell with its output collected (POSIX spawn on Linux,
// CreateProcessW on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvelle::test_support {

// A folder under the system temporary folder, removed with everything in it
// when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program without a shell (stdin /dev/null; args[0] looked up in
// PATH when it has no folder), its stdout and stderr into `output` when
// given; the exit status, or -1.
int run_program(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace corvelle::test_support
