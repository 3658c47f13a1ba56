// Fatal errors: the end of the process with exit code 101 and a report on
// standard error, for start-up failures and broken invariants that the shell
// cannot go on from.
//
// The report has the form
//   thread '<name>' panicked at <file>:<line>:<column>:
//   <message>
// with the name set by set_current_thread_name() ("<unnamed>" otherwise).
// The process ends at once (std::_Exit): no further hook, no destructors.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace corvelle {

inline constexpr int FATAL_EXIT_CODE = 101;

[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location location = std::source_location::current());

// Makes std::terminate (an exception that nothing caught, on any thread, or
// one that left a noexcept function) end the process as a fatal error: the
// report above with the exception's text, and exit code 101, instead of the
// C++ runtime's abort. The program installs it first thing in main.
void install_fatal_terminate_handler();

// The message of the report for the exception being handled (or none).
std::string uncaught_exception_message(std::exception_ptr exception);

// The name that fatal reports give the calling thread ("main" for the
// process's main thread).
void set_current_thread_name(std::string name);
std::string current_thread_name();

}  // namespace corvelle
