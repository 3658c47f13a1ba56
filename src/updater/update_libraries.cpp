/*
 * Gives the update path its table of libcurl and libzip calls. In the module build it loads the
 * separate module once and caches either the table or the reason it is missing. Otherwise it
 * returns the table linked into the program, and `why` is ignored.
 */
#include "updater/update_libraries.h"

#include "support/trace.h"

#ifdef CORVELLE_UPDATE_LIBRARIES_MODULE
#include "platform/program_module.h"
#endif

namespace corvelle::updater {

#ifdef CORVELLE_UPDATE_LIBRARIES_MODULE

namespace {

struct LoadedLibraries {
  const UpdateLibraries* table = nullptr;
  std::string why;  // when the table is missing
};

// A function-local static, so the load runs once even when first calls arrive concurrently. A
// failed load is cached too: it is never retried and is traced only once.
const LoadedLibraries& loaded_libraries() {
  static const LoadedLibraries loaded = [] {
    LoadedLibraries result;
    auto entry = platform::load_program_module(UPDATE_LIBRARIES_FILE, UPDATE_LIBRARIES_ENTRY);
    if (entry.has_error()) {
      result.why = entry.error();
    } else {
      result.table = reinterpret_cast<UpdateLibrariesEntry>(entry.value())(UPDATE_LIBRARIES_VERSION);
      if (result.table == nullptr) result.why = std::string(UPDATE_LIBRARIES_FILE) + " is of another build";
    }
    if (result.table == nullptr) trace("update libraries not loaded: {}", result.why);
    return result;
  }();
  return loaded;
}

}  // namespace

const UpdateLibraries* update_libraries(std::string* why) {
  const LoadedLibraries& loaded = loaded_libraries();
  if (loaded.table == nullptr && why != nullptr) *why = loaded.why;
  return loaded.table;
}

#else

const UpdateLibraries& linked_update_libraries();  // libraries/update_libraries_table.cpp

const UpdateLibraries* update_libraries(std::string*) { return &linked_update_libraries(); }

#endif

}  // namespace corvelle::updater
