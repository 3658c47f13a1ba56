// The web engine's test double (web_view_double/) as the win32 tests use
// it: loaded by its path beside the test program, its control functions
// found by name.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web_view_double/web_view_double.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32::testing {

// The double, loaded by its path; its control functions by name.
class EngineDouble {
 public:
  // The folder of this test program is everything up to and including the last backslash or slash
  // of its path, with the double's relative path appended. If the path had no separator,
  // find_last_of gives npos, npos + 1 wraps to 0, and the prefix is empty. Once the module loads,
  // wvd_reset is called, so each instance starts from the double's reset state.
  EngineDouble() {
    std::wstring self = self_path();
    path_ = self.substr(0, self.find_last_of(L"\\/") + 1) + L"web-view-double\\WebView2Loader.dll";
    module_ = LoadLibraryW(path_.c_str());
    if (module_ != nullptr) reset();
  }
  ~EngineDouble() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // Copying is deleted because a copy would hold the same module handle and call FreeLibrary on it
  // a second time.
  EngineDouble(const EngineDouble&) = delete;
  EngineDouble& operator=(const EngineDouble&) = delete;

  bool loaded() const { return module_ != nullptr; }
  const std::wstring& path() const { return path_; }

  // Each control call looks its export up by name on every call. decltype of the header's
  // declaration gives the pointer type, so the arguments are checked against web_view_double.h.
  void reset() { function<decltype(&wvd_reset)>("wvd_reset")(); }
  void set_version(const char* version) { function<decltype(&wvd_set_version)>("wvd_set_version")(version); }
  void fail(const std::string& step, HRESULT result) {
    function<decltype(&wvd_fail)>("wvd_fail")(step.c_str(), result);
  }
  std::vector<std::string> calls() { return lines(text("wvd_calls")); }
  std::string violations() { return text("wvd_violations"); }
  int live_objects() { return function<decltype(&wvd_live_objects)>("wvd_live_objects")(); }
  std::string live_kinds() { return text("wvd_live_kinds"); }
  int queued() { return function<decltype(&wvd_queued)>("wvd_queued")(); }
  int navigate(const std::string& uri, bool success = true) {
    return function<decltype(&wvd_navigate)>("wvd_navigate")(uri.c_str(), success ? 1 : 0);
  }
  int new_window(const std::string& uri) { return function<decltype(&wvd_new_window)>("wvd_new_window")(uri.c_str()); }
  void web_message(const std::string& source, const char* text) {
    function<decltype(&wvd_web_message)>("wvd_web_message")(source.c_str(), text);
  }
  // The body goes as a pointer and a size, so it may hold NUL bytes; the other strings go as C
  // strings and end at their first NUL.
  int web_resource(const std::string& method, const std::string& uri, const std::string& headers = "",
                   const std::string& body = "") {
    return function<decltype(&wvd_web_resource)>("wvd_web_resource")(method.c_str(), uri.c_str(), headers.c_str(),
                                                                      body.data(), body.size());
  }
  // This is a two-call size protocol. The first call, with a null buffer, returns the length; the
  // buffer gets one extra byte for a terminator; the string is then cut to the count the second
  // call returns.
  std::string answer(int id) {
    auto get = function<decltype(&wvd_web_resource_answer)>("wvd_web_resource_answer");
    std::string out(get(id, nullptr, 0) + 1, '\0');
    out.resize(get(id, out.data(), out.size()));
    return out;
  }
  std::vector<std::string> scripts_run() { return lines(text("wvd_scripts_run")); }

 private:
  // A missing export ends the test program with abort instead of returning a null pointer that a
  // caller would then call. The cast goes through void* to turn the FARPROC into the requested
  // function pointer type.
  template <class F>
  F function(const char* name) {
    auto found = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    if (found == nullptr) std::abort();
    return found;
  }
  // Any export shaped size_t(char*, size_t) is read with the same null-buffer-first pattern as
  // answer.
  std::string text(const char* name) {
    auto get = function<std::size_t (*)(char*, std::size_t)>(name);
    std::string out(get(nullptr, 0) + 1, '\0');
    out.resize(get(out.data(), out.size()));
    return out;
  }
  // Splits on '\n'. Empty text gives no lines, and a final newline adds no empty last line. For
  // "a\nb\n": "a" is taken with at 0 and end 1, "b" with at 2 and end 3, then at reaches 4, the
  // size, and the loop stops.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

// The calls of `calls` that begin with `prefix`.
inline std::vector<std::string> starting_with(const std::vector<std::string>& calls, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : calls) {
    // rfind(prefix, 0) only tries a match at position 0, so this is a starts-with test.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace corvelle::platform::win32::testing
