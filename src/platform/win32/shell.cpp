// Launching through the system shell (ShellExecuteW), known folders
// (SHGetKnownFolderPath), the temporary folder (GetTempPath2W where the
// system has it, else GetTempPathW), and the process's own facts: program
// path (GetModuleFileNameW), working directory, command line
// (CommandLineToArgvW), Windows version (RtlGetVersion).
#include "platform/win32/win32_internal.h"

#include <shellapi.h>
#include <shlobj.h>

namespace corvelle::platform::win32 {

namespace {

// A path text without its trailing separator (kept for a drive root).
std::wstring without_trailing_separator(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  // The loop stops at three characters, so a drive root such as "C:\" keeps its separator while
  // "C:\Temp\\" becomes "C:\Temp"; a path of three or fewer characters comes back unchanged.
  return path;
}

}  // namespace

// Each text is converted to UTF-16, and an empty verb or empty parameters go to the shell as null,
// so the file's default verb is used; a working directory is passed only when the request has one.
OsResult<void> shell_execute(const ShellExecuteRequest& request) {
  std::wstring verb = wide(request.verb);
  std::wstring file = wide(request.file);
  std::wstring parameters = wide(request.parameters);
  std::wstring directory = request.directory ? wide(*request.directory) : std::wstring();
  // Cleared first so that a failure which leaves no system error can be told apart below, instead
  // of reporting an error left over from an earlier call.
  SetLastError(ERROR_SUCCESS);
  HINSTANCE result = ShellExecuteW(nullptr, request.verb.empty() ? nullptr : verb.c_str(), file.c_str(),
                                   request.parameters.empty() ? nullptr : parameters.c_str(),
                                   request.directory ? directory.c_str() : nullptr, request.show_command);
  // A result of 32 or less is an error; the last system error tells which.
  if (reinterpret_cast<INT_PTR>(result) <= 32) {
    DWORD error = GetLastError();
    // With no system error set, the shell's own result is mapped to the matching system code:
    // SE_ERR_NOASSOC and SE_ERR_ASSOCINCOMPLETE both become ERROR_NO_ASSOCIATION (1155), and any
    // result not listed becomes ERROR_INVALID_PARAMETER.
    if (error == ERROR_SUCCESS) {
      switch (reinterpret_cast<INT_PTR>(result)) {
        case SE_ERR_FNF: error = ERROR_FILE_NOT_FOUND; break;
        case SE_ERR_PNF: error = ERROR_PATH_NOT_FOUND; break;
        case SE_ERR_ACCESSDENIED: error = ERROR_ACCESS_DENIED; break;
        case SE_ERR_OOM: error = ERROR_NOT_ENOUGH_MEMORY; break;
        case SE_ERR_NOASSOC:
        case SE_ERR_ASSOCINCOMPLETE: error = ERROR_NO_ASSOCIATION; break;
        default: error = ERROR_INVALID_PARAMETER; break;
      }
    }
    return make_error(win32_error(error));
  }
  return Ok{};
}

// A URL is launched as a file with the "open" verb, no parameters and no directory, so whatever
// the system has registered for it starts.
OsResult<void> open_url_with_default_handler(std::string_view url) {
  ShellExecuteRequest request;
  request.verb = "open";
  request.file = std::string(url);
  request.show_command = SW_SHOWNORMAL_COMMAND;
  return shell_execute(request);
}

OsResult<std::filesystem::path> known_folder(KnownFolder folder) {
  // Only two folders are told apart: roaming_app_data picks the roaming folder and every other
  // value picks the local one.
  const KNOWNFOLDERID& id = folder == KnownFolder::roaming_app_data ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    if (path != nullptr) CoTaskMemFree(path);
    // An HRESULT that wraps a Win32 error gives back that code, e.g. 0x80070002 gives 2; a failure
    // of any other facility is reported as file not found.
    DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : ERROR_FILE_NOT_FOUND;
    return make_error(win32_error(code));
  }
  std::filesystem::path out{std::wstring(path)};
  CoTaskMemFree(path);
  return out;
}

// GetTempPath2W is looked up at run time, so the program still loads where kernel32 lacks it; both
// functions take the same arguments and return the length without the NUL, or the size needed when
// the buffer is too small.
OsResult<std::filesystem::path> temp_folder() {
  using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto get_temp_path_2 = reinterpret_cast<GetTempPath2Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = get_temp_path_2 != nullptr ? get_temp_path_2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  // Zero is a failure, and a length above the buffer's MAX_PATH + 1 characters is the size the
  // path would need, so both end here.
  if (length == 0 || length > MAX_PATH + 1) return make_error(last_error());
  std::filesystem::path path(without_trailing_separator(std::wstring(buffer, length)));
  // A relative folder (from a relative TMP) is taken relative to the current one.
  if (path.is_relative()) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // The std::error_code's value is taken as a system error code.
    if (error) return make_error(win32_error(static_cast<DWORD>(error.value())));
    path = absolute;
  }
  return path;
}

// Starts with MAX_PATH (260) characters and doubles while the name fills the whole buffer; 260
// doubles to 33,280, and when that is still full the check against 32,768 ends with
// ERROR_INSUFFICIENT_BUFFER.
OsResult<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return make_error(last_error());
    // A length equal to the buffer size means the name was cut short; only a shorter one is the
    // whole name.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return make_error(win32_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

OsResult<std::string> current_directory() {
  // With no buffer the call returns the size needed including the NUL; the second call returns the
  // length without it, so a result not below `needed` means the directory grew between the two
  // calls.
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return make_error(last_error());
  std::wstring buffer(needed, L'\0');
  DWORD length = GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return make_error(last_error());
  buffer.resize(length);
  // The directory must be valid UTF-16 to be text.
  if (!is_valid_utf16(buffer)) return make_error(win32_error(ERROR_INVALID_PARAMETER));
  return narrow(buffer);
}

// RtlGetVersion is looked up in ntdll at run time and given a record laid out here, whose size
// field must be set before the call; a missing function or a nonzero status gives a default
// OsVersion.
OsVersion os_version() {
  struct VersionInfo {
    ULONG size;
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platform;
    WCHAR service_pack[128];
  };
  using RtlGetVersionFunction = LONG(WINAPI*)(VersionInfo*);
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  VersionInfo info{};
  info.size = sizeof info;
  if (rtl_get_version == nullptr || rtl_get_version(&info) != 0) return OsVersion{};
  return OsVersion{info.major, info.minor, info.build};
}

// The user's UI language ID becomes a locale name such as "en-US", with neutral names such as "en"
// allowed; a zero ID or an empty name gives no value.
std::optional<std::string> user_default_ui_language() {
  LANGID language = GetUserDefaultUILanguage();
  if (language == 0) return std::nullopt;
  WCHAR name[LOCALE_NAME_MAX_LENGTH] = {};
  int length = LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH,
                                LOCALE_ALLOW_NEUTRAL_NAMES);
  if (length <= 1) return std::nullopt;  // the count includes the terminating NUL
  return narrow(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
}

// CommandLineToArgvW splits the process's own command line into one allocation, freed with
// LocalFree once every argument is copied out; when splitting fails the list is empty.
std::vector<CommandLineArgument> command_line_arguments_from_system() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<CommandLineArgument> out;
  if (arguments == nullptr) return out;
  for (int i = 0; i < count; ++i) {
    // Unpaired surrogates cannot be text: they become U+FFFD, and the
    // argument is marked as converted with loss.
    const std::wstring_view argument(arguments[i]);
    out.push_back(CommandLineArgument{narrow(argument), is_valid_utf16(argument) ? ArgumentConversion::exact
                                                                                 : ArgumentConversion::lossy});
  }
  LocalFree(arguments);
  return out;
}

}  // namespace corvelle::platform::win32
