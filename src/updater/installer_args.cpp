#include "updater/installer_args.h"

#include <cstddef>

#include "support/utf8.h"

namespace corvelle::updater {

std::optional<InstallMode> install_mode_from_text(std::string_view text) {
  if (text == "basicUi") return InstallMode::basic_ui;
  if (text == "quiet") return InstallMode::quiet;
  if (text == "passive") return InstallMode::passive;
  return std::nullopt;
}

std::optional<std::string_view> nsis_mode_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui:
      return std::nullopt;
    case InstallMode::quiet:
      return "/S";
    case InstallMode::passive:
      return "/P";
  }
  return std::nullopt;
}

std::string_view msiexec_mode_argument(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui:
      return "/qb+";
    case InstallMode::quiet:
      return "/quiet";
    case InstallMode::passive:
      return "/passive";
  }
  return "/passive";
}

std::optional<std::string_view> nsis_restart_argument(InstallMode mode) {
  if (mode == InstallMode::basic_ui) return std::nullopt;
  return "/R";
}

std::string escape_nsis_argument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  // The installer also reads its own switches ("/S", "/NCRC", "/D=") from the
  // line: words split at spaces, and a word that starts with a double quote
  // runs to the next double quote, backslashes or not. Inside the quotes, a
  // "/" at the start of the argument, or anywhere after a double quote of it
  // (which ends that word early), could begin such a switch. In those
  // arguments every "/" is written between a closing and an opening quote,
  // which the C runtime reads as the same argument.
  const bool slashes_outside =
      quote && !argument.empty() &&
      (argument.front() == '/' || argument.find('"') != std::string_view::npos);
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      out += c;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled, then the quote escaped.
      out.append(backslashes + 1, '\\');
      out += c;
    } else if (c == '/' && slashes_outside) {
      // The closing quote is a quote too: the backslashes before it doubled.
      out.append(backslashes, '\\');
      out += "\"/\"";
    } else {
      out += c;
    }
    backslashes = 0;
  }
  if (quote) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string escape_msi_argument(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  const std::string text = utf8::to_valid(argument);
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t equals = escaped.find('=');
  if (!escaped.empty() && escaped.front() == '-' && equals != std::string::npos) {
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string quote_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  out += path;
  out += '"';
  return out;
}

std::vector<std::string> nsis_installer_arguments(InstallMode mode, Relaunch relaunch,
                                                  const std::vector<std::string>& launch_args,
                                                  const std::vector<std::string>& installer_args) {
  std::vector<std::string> args;
  if (auto mode_arg = nsis_mode_argument(mode)) args.emplace_back(*mode_arg);
  args.emplace_back("/UPDATE");
  if (relaunch == Relaunch::yes) {
    if (auto restart = nsis_restart_argument(mode)) args.emplace_back(*restart);
    args.emplace_back("/ARGS");
    for (std::size_t i = 1; i < launch_args.size(); ++i) {
      args.push_back(escape_nsis_argument(launch_args[i]));
    }
  }
  args.insert(args.end(), installer_args.begin(), installer_args.end());
  return args;
}

std::vector<std::string> msiexec_arguments(std::string_view quoted_path, InstallMode mode,
                                           Relaunch relaunch,
                                           const std::vector<std::string>& launch_args,
                                           const std::vector<std::string>& installer_args) {
  std::vector<std::string> args;
  args.emplace_back("/i");
  args.emplace_back(quoted_path);
  args.emplace_back(msiexec_mode_argument(mode));
  args.emplace_back("/promptrestart");
  args.insert(args.end(), installer_args.begin(), installer_args.end());
  if (relaunch == Relaunch::yes) {
    args.emplace_back("AUTOLAUNCHAPP=True");
    std::string property = "LAUNCHAPPARGS=\"";
    for (std::size_t i = 1; i < launch_args.size(); ++i) {
      if (i > 1) property += ' ';
      property += escape_msi_argument(launch_args[i]);
    }
    property += '"';
    args.push_back(std::move(property));
  }
  return args;
}

std::string join_arguments(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ' ';
    out += arguments[i];
  }
  return out;
}

std::string msiexec_path(const char* system_root) {
  if (system_root == nullptr) return "msiexec.exe";
  const std::string_view root(system_root);
  if (!utf8::is_valid(root)) return "msiexec.exe";
  return std::string(root) + "\\System32\\msiexec.exe";
}

}  // namespace corvelle::updater
