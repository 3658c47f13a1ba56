#include "framework/state_map.h"

#include <cxxabi.h>

#include <cstdlib>

namespace corvelle::framework {

std::string demangled_type_name(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return mangled;
  std::string name(demangled);
  std::free(demangled);
  return name;
}

void StateMap::clear() {
  std::map<std::type_index, std::shared_ptr<void>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
  // The values are destroyed outside the lock: a destructor may use the map.
}

}  // namespace corvelle::framework
