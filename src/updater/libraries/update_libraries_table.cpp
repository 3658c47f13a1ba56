// The table of update_libraries.h, filled from the linked libcurl and libzip:
// on Linux the whole of libcorvelle-update-libraries.so, which exports it; on
// Windows part of the updater's library, which links both.
#include "updater/update_libraries.h"

namespace corvelle::updater {

const UpdateLibraries& linked_update_libraries() {
  static const UpdateLibraries table{
      UPDATE_LIBRARIES_VERSION,
      CurlCalls{&curl_global_init, &curl_easy_init, &curl_easy_setopt, &curl_easy_getinfo, &curl_easy_perform,
                &curl_easy_strerror, &curl_easy_cleanup, &curl_slist_append, &curl_slist_free_all},
      ZipCalls{&zip_error_init, &zip_error_fini, &zip_error_code_zip, &zip_error_strerror,
               &zip_source_buffer_create, &zip_source_free, &zip_open_from_source, &zip_discard,
               &zip_get_num_entries, &zip_get_name, &zip_get_error, &zip_fopen_index, &zip_fread,
               &zip_file_get_error, &zip_fclose, &zip_stat_index},
  };
  return table;
}

}  // namespace corvelle::updater

#ifdef CORVELLE_UPDATE_LIBRARIES_MODULE
extern "C" __attribute__((visibility("default"))) const corvelle::updater::UpdateLibraries*
corvelle_update_libraries(int version) {
  if (version != corvelle::updater::UPDATE_LIBRARIES_VERSION) return nullptr;
  return &corvelle::updater::linked_update_libraries();
}
#endif
