#include "framework/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "framework/trace.h"

namespace corvelle {

namespace {
thread_local std::string thread_name;
}

void set_current_thread_name(std::string name) { thread_name = std::move(name); }

std::string current_thread_name() { return thread_name; }

void fatal_error(std::string_view message, std::source_location location) {
  // One report at a time, also when two threads fail together.
  static std::mutex report_mutex;
  std::lock_guard lock(report_mutex);
  std::string report =
      format_text("thread '{}' panicked at {}:{}:{}:\n{}\n",
                  thread_name.empty() ? std::string("<unnamed>") : thread_name,
                  location.file_name(), location.line(), location.column(), message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(FATAL_EXIT_CODE);
}

}  // namespace corvelle
