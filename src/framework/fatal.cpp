#include "framework/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "support/trace.h"

namespace corvelle {

namespace {
thread_local std::string thread_name;

// Set while this thread makes its terminate report: a second terminate from
// inside the report ends the process at once with the same code. Another
// thread's report waits for the first one (fatal_error's lock).
thread_local bool terminating = false;

[[noreturn]] void report_terminate() {
  if (terminating) std::_Exit(FATAL_EXIT_CODE);
  terminating = true;
  fatal_error(uncaught_exception_message(std::current_exception()));
}

}  // namespace

std::string uncaught_exception_message(std::exception_ptr exception) {
  if (!exception) return "terminate called without an active exception";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return std::string("uncaught exception: ") + error.what();
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

void install_fatal_terminate_handler() { std::set_terminate(report_terminate); }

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
