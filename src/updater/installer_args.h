// The command lines that start a downloaded installer: the install modes, the
// quoting of launch arguments for NSIS installers and for msiexec, and the
// argument lists themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelle::updater {

// How the installer runs (the "installMode" setting).
enum class InstallMode {
  basic_ui = 0,  // "basicUi"
  quiet = 1,     // "quiet"
  passive = 2,   // "passive"
};

// The setting's text: "basicUi", "quiet" or "passive"; anything else: none.
[[nodiscard]] std::optional<InstallMode> install_mode_from_text(std::string_view text);

// "/S" for quiet, "/P" for passive, none for basicUi.
[[nodiscard]] std::optional<std::string_view> nsis_mode_argument(InstallMode mode);
// "/qb+", "/quiet" or "/passive".
[[nodiscard]] std::string_view msiexec_mode_argument(InstallMode mode);
// "/R" for quiet and passive, none for basicUi.
[[nodiscard]] std::optional<std::string_view> nsis_restart_argument(InstallMode mode);

// One launch argument for an NSIS installer's command line, by the quoting
// rules of the Microsoft C runtime: put in double quotes when it is empty or
// holds a space, a tab or "/"; every double quote written as \" with the
// backslashes right before it doubled; when quoted, the backslashes at its end
// doubled before the closing quote. An argument that starts with "/" or holds
// a double quote has each "/" written outside the quotes ("/" between a
// closing and an opening quote), so that the installer's own reading of its
// switches cannot find one in it.
[[nodiscard]] std::string escape_nsis_argument(std::string_view argument);

// One launch argument inside msiexec's LAUNCHAPPARGS property: an empty one is
// four double quotes; one without space and double quote stays as it is;
// otherwise every double quote becomes four, and the result is wrapped in two
// double quotes on each side (for "-name=value", only the value is wrapped).
// Ill-formed UTF-8 is read as U+FFFD.
[[nodiscard]] std::string escape_msi_argument(std::string_view argument);

// The path with a double quote before and after it.
[[nodiscard]] std::string quote_path(std::string_view path);

// What the installer is asked to do after installing.
enum class Relaunch { no, yes };

// The NSIS installer's arguments: the mode argument, "/UPDATE", and with
// relaunch the restart argument, "/ARGS" and the launch arguments after the
// first (the program path), escaped; then the extra installer arguments.
[[nodiscard]] std::vector<std::string> nsis_installer_arguments(
    InstallMode mode, Relaunch relaunch, const std::vector<std::string>& launch_args,
    const std::vector<std::string>& installer_args);

// msiexec's arguments for the package at `quoted_path` (already quoted): "/i",
// the path, the mode argument, "/promptrestart", the extra installer
// arguments, and with relaunch "AUTOLAUNCHAPP=True" and
// LAUNCHAPPARGS="<launch arguments after the first, escaped, space-separated>".
[[nodiscard]] std::vector<std::string> msiexec_arguments(
    std::string_view quoted_path, InstallMode mode, Relaunch relaunch,
    const std::vector<std::string>& launch_args, const std::vector<std::string>& installer_args);

// The arguments joined by single spaces into one parameter text.
[[nodiscard]] std::string join_arguments(const std::vector<std::string>& arguments);

// msiexec's path: %SYSTEMROOT%\System32\msiexec.exe, or "msiexec.exe" when
// SYSTEMROOT is missing or not valid text. `system_root` is the variable's
// value as the environment holds it.
[[nodiscard]] std::string msiexec_path(const char* system_root);

}  // namespace corvelle::updater
