// The shell's own page script. It runs at the creation of every document of
// the main window's web view (child frames included on the Windows web view),
// before the page's own scripts:
//
//   - it publishes window.__CV_DESKTOP__ = { version: "<shell version>" } on
//     every page, whatever its host;
//   - on a page of exactly APP_HOST (not a subdomain) whose path is not an
//     in-app path, it replaces the document with the start page on the same
//     origin, without a new history entry.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvelle::shell {

// The template: ten lines joined by "\n", four "{}" placeholders filled in
// order of appearance (version, host, the quoted prefixes, start path).
inline constexpr std::string_view SHELL_INIT_SCRIPT =
    "(function () {\n"
    "  window.__CV_DESKTOP__ = { version: {} };\n"
    "  if (location.hostname !== {}) return;\n"
    "  var app = [{}];\n"
    "  var p = location.pathname;\n"
    "  for (var i = 0; i < app.length; i++) {\n"
    "    if (p === app[i] || p.indexOf(app[i] + \"/\") === 0) return;\n"
    "  }\n"
    "  location.replace({});\n"
    "})();";

// `text` as a double-quoted script string literal: '"' and '\' escaped with a
// backslash, control characters as escapes (\n, \t, ..., \u00XX).
[[nodiscard]] std::string quoted_string_literal(std::string_view text);

// SHELL_INIT_SCRIPT filled with the version, the host, the prefixes (each
// quoted, joined by "," without spaces) and the start path.
[[nodiscard]] std::string fill_shell_init_script(std::string_view version, std::string_view host,
                                                 std::span<const std::string_view> prefixes,
                                                 std::string_view start_path);

}  // namespace corvelle::shell
