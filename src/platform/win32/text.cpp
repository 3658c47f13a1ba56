// Text conversion and error records of the win32 layer.
#include "platform/win32/win32_internal.h"

namespace corvelle::platform::win32 {

// The first call measures the UTF-16 length and the second fills a string of that size; a failed
// measure gives an empty string, and sizes are cast to int, so the input must fit one.
std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS every invalid sequence becomes U+FFFD.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

// The same two calls from UTF-16 to UTF-8; with no error flag, unpaired surrogates are replaced
// rather than rejected.
std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                   nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), length, nullptr,
                      nullptr);
  return out;
}

// Only the UTF-8 length is asked for, with WC_ERR_INVALID_CHARS making the conversion fail on an
// unpaired surrogate; empty text counts as valid.
bool is_valid_utf16(std::wstring_view utf16) {
  if (utf16.empty()) return true;
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                             nullptr, nullptr) > 0;
}

// Known codes take the shared message, so their text matches every layer; others get the system's
// message with trailing line breaks and spaces trimmed, falling back to "Unknown error" when the
// system has none.
OsError win32_error(DWORD code) {
  std::string known = os_error_message(code);
  if (known != "Unknown error") return OsError{code, known};
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) message = narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = known;
  return OsError{code, message};
}

// Reads GetLastError when called, so it must come before any other call that can change it.
OsError last_error() { return win32_error(GetLastError()); }

// Errors of the layer itself carry code 0, the code the shared error record uses for failures
// without a system code.
OsError layer_error(std::string text) { return OsError{0, std::move(text)}; }

HINSTANCE module_handle() { return GetModuleHandleW(nullptr); }

}  // namespace corvelle::platform::win32
