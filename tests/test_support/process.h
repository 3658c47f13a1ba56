// Running programs from a test: a program run without a shell with its
// output collected (POSIX spawn on Linux, CreateProcessW on Windows).
#pragma once

#include <string>
#include <vector>

#include "test_support/temp_folder.h"

namespace corvelle::test_support {

// Runs a program without a shell (stdin /dev/null; args[0] looked up in
// PATH when it has no folder), its stdout and stderr into `output` when
// given; the exit status, or -1.
int run_program(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace corvelle::test_support
