// Splits a Windows parameter text (what ShellExecuteW passes to the started
// program after its path) into arguments, by the rules of the Microsoft C
// runtime that the started programs use to read it:
//
// - arguments are separated by spaces and tabs outside double quotes;
// - 2n backslashes before a double quote give n backslashes, and the quote
//   opens or closes a quoted part; 2n+1 backslashes before a double quote give
//   n backslashes and a literal quote; backslashes before anything else are
//   literal;
// - inside a quoted part, two double quotes give one literal quote;
// - a quoted part makes an argument even when it is empty ("" gives "").
//
// Pure logic, no GTK. The gtk layer starts programs with an argument vector
// (no shell), so this is where the Windows quoting of the parameters ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvelle::platform::gtk {

std::vector<std::string> split_windows_parameters(std::string_view parameters);

}  // namespace corvelle::platform::gtk
