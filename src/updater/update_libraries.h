// The calls of libcurl and libzip that the update path makes, in one table.
//
// On Linux the two libraries (libcurl with its TLS, SSH, LDAP and Kerberos
// libraries below it, some thirty objects) are not linked into the program:
// they come with a module of their own, lib/corvelle/libcorvelle-update-libraries.so
// (libraries/update_libraries_module.cpp), which is loaded on the update
// path's first request, 8 s after start at the earliest, so that the start-up
// neither loads them nor has the system loader search them for every symbol
// of the web engine's libraries. The Windows build links both into the
// program, and the table is filled from them there.
//
// When the module cannot be loaded, each step fails with its own error: the
// HTTPS client's "the HTTP client could not be created", the archive reader's
// "i/o error".
#pragma once

#include <curl/curl.h>
#include <zip.h>

#include <string>

namespace corvelle::updater {

inline constexpr int UPDATE_LIBRARIES_VERSION = 2;
inline constexpr const char* UPDATE_LIBRARIES_FILE = "libcorvelle-update-libraries.so";
inline constexpr const char* UPDATE_LIBRARIES_ENTRY = "corvelle_update_libraries";

struct CurlCalls {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* easy) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  void (*easy_cleanup)(CURL* easy) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
};

struct ZipCalls {
  void (*error_init)(zip_error_t* error) = nullptr;
  void (*error_fini)(zip_error_t* error) = nullptr;
  int (*error_code_zip)(const zip_error_t* error) = nullptr;
  const char* (*error_strerror)(zip_error_t* error) = nullptr;
  zip_source_t* (*source_buffer_create)(const void* data, zip_uint64_t length, int freep,
                                        zip_error_t* error) = nullptr;
  void (*source_free)(zip_source_t* source) = nullptr;
  zip_t* (*open_from_source)(zip_source_t* source, int flags, zip_error_t* error) = nullptr;
  void (*discard)(zip_t* archive) = nullptr;
  zip_int64_t (*get_num_entries)(zip_t* archive, zip_flags_t flags) = nullptr;
  const char* (*get_name)(zip_t* archive, zip_uint64_t index, zip_flags_t flags) = nullptr;
  zip_error_t* (*get_error)(zip_t* archive) = nullptr;
  zip_file_t* (*fopen_index)(zip_t* archive, zip_uint64_t index, zip_flags_t flags) = nullptr;
  zip_int64_t (*fread)(zip_file_t* file, void* buffer, zip_uint64_t length) = nullptr;
  zip_error_t* (*file_get_error)(zip_file_t* file) = nullptr;
  int (*fclose)(zip_file_t* file) = nullptr;
  int (*stat_index)(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) = nullptr;
};

struct UpdateLibraries {
  int version = UPDATE_LIBRARIES_VERSION;
  CurlCalls curl;
  ZipCalls zip;
};

// The module's one exported function, UPDATE_LIBRARIES_ENTRY: the table, or
// null when the versions differ.
using UpdateLibrariesEntry = const UpdateLibraries* (*)(int version);

// The table (the module is loaded on the first call, from any thread, and
// kept), or null with `why` saying why the module is missing.
[[nodiscard]] const UpdateLibraries* update_libraries(std::string* why = nullptr);

}  // namespace corvelle::updater
