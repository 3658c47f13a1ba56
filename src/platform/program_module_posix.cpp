#ifndef _WIN32
#include <dlfcn.h>

#include <system_error>

#include "platform/program_module.h"

namespace corvelle::platform {

std::filesystem::path program_module_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return program.parent_path().parent_path() / "lib" / "corvelle";
}

Result<void*, std::string> load_program_module(const std::string& file_name, const char* entry) {
  const std::filesystem::path path = program_module_folder() / file_name;
  // The loader keeps one copy per path and counts the handles; this one is
  // never closed, so the module stays for the rest of the process.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return make_error(std::string(why != nullptr ? why : path.string() + ": cannot be loaded"));
  }
  void* address = ::dlsym(handle, entry);
  if (address == nullptr) return make_error(path.string() + ": no " + entry);
  return address;
}

}  // namespace corvelle::platform
#endif
