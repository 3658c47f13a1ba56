// Modules of the program's own, in lib/corvelle/ beside the program's bin
// folder (build/lib/corvelle in the build tree), loaded when first needed and
// never unloaded: code whose libraries the start-up does not need stays out
// of the process until then. POSIX systems only; the Windows build links
// those libraries into the program.
#pragma once

#ifndef _WIN32

#include <filesystem>
#include <string>

#include "support/result.h"

namespace corvelle::platform {

// lib/corvelle/ beside the folder of the running program.
[[nodiscard]] std::filesystem::path program_module_folder();

// Loads `file_name` from program_module_folder() (once per process: a later
// call answers the loaded module) and answers the address of its exported
// `entry`. The error is the system loader's text.
[[nodiscard]] Result<void*, std::string> load_program_module(const std::string& file_name, const char* entry);

}  // namespace corvelle::platform

#endif
