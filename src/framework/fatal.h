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

#include <source_location>
#include <string>
#include <string_view>

namespace corvelle {

inline constexpr int FATAL_EXIT_CODE = 101;

[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location location = std::source_location::current());

// The name that fatal reports give the calling thread ("main" for the
// process's main thread).
void set_current_thread_name(std::string name);
std::string current_thread_name();

}  // namespace corvelle
