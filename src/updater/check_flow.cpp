/*
 * Runs an update check from start to finish: build the updater, ask the update service, offer any
 * update in a dialog, then download it with progress trace lines and install it. check_for_updates
 * guards each run with a process-wide flag so only one runs at a time, and reports failures in a
 * dialog only when the user started the check. The helpers trim release notes, build the offer
 * text and decide when a progress line is due.
 */
#include "updater/check_flow.h"

#include <array>

#include "config/build_settings.h"
#include "config/built_in_context.h"
#include "services/message_dialog.h"
#include "support/trace.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/updater_service.h"

namespace corvelle::updater {
namespace {

// The UTF-8 forms of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 18> WIDE_WHITE_SPACE = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
};
constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";

// The length of the White_Space character at the start (or, with `at_end`,
// the end) of `text`, 0 when there is none.
std::size_t white_space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  const char edge = at_end ? text.back() : text.front();
  // Tab, line feed, vertical tab, form feed, carriage return and space are the single-byte
  // White_Space characters.
  if ((edge >= '\t' && edge <= '\r') || edge == ' ') return 1;
  const auto matches = [&](std::string_view form) {
    return at_end ? text.ends_with(form) : text.starts_with(form);
  };
  for (std::string_view form : WIDE_WHITE_SPACE) {
    if (matches(form)) return form.size();
  }
  // U+3000 is kept apart from the table. Every form is matched by its full UTF-8 bytes, so a
  // partial match at the edge never counts.
  if (matches(IDEOGRAPHIC_SPACE)) return IDEOGRAPHIC_SPACE.size();
  return 0;
}

bool show_dialog(const framework::AppContext& app, std::string message, std::string_view title,
                 services::DialogKind kind, services::DialogButtons buttons) {
  auto request =
      services::new_message_dialog(app, services::find_dialog_state(app), std::move(message));
  services::set_dialog_title(request, title);
  services::set_dialog_kind(request, kind);
  services::set_dialog_buttons(request, std::move(buttons));
  // Blocks until the user answers; the result tells whether the dialog was accepted, as the offer
  // below relies on.
  return services::show_dialog_and_wait(std::move(request));
}

}  // namespace

std::atomic<bool>& update_in_progress() {
  // A function-local static is created once and shared by every caller, so all checks see the same
  // flag.
  static std::atomic<bool> flag{false};
  return flag;
}

// Strips whole White_Space characters from both ends, one at a time, until none is left; the
// returned view still refers to the caller's text.
std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_length(text, false)) text.remove_prefix(n);
  while (std::size_t n = white_space_length(text, true)) text.remove_suffix(n);
  return text;
}

std::string notes_block(const std::optional<std::string>& notes) {
  if (!notes) return {};
  const std::string_view trimmed = trim_white_space(*notes);
  // Notes that are absent or only white space add nothing, so the message gets no empty paragraph.
  if (trimmed.empty()) return {};
  return "\n\n" + std::string(trimmed);
}

std::string update_available_message(const AvailableUpdate& update) {
  return format_text(
      "{} {} is available (you have {}).{}\n\nThe app will restart after installing.", PRODUCT_NAME,
      update.version, update.current_version, notes_block(update.notes));
}

std::optional<std::string> progress_line(std::uint64_t& downloaded_bytes, std::size_t chunk_length,
                                         std::optional<std::uint64_t> total) {
  downloaded_bytes += chunk_length;
  if (!total) return std::nullopt;
  // A line is due when this chunk crossed a multiple of PROGRESS_STEP or completed the download.
  // For example, with a step of 1000, going from 900 to 1100 leaves 1100 % 1000 = 100, which is
  // below the chunk of 200. Without a known total, nothing is printed.
  if (downloaded_bytes % PROGRESS_STEP < chunk_length || downloaded_bytes == *total) {
    return format_text("update: {}/{} bytes", downloaded_bytes, *total);
  }
  return std::nullopt;
}

UpdaterOptions updater_options_for_check(const framework::AppContext& app) {
  UpdaterOptions options = updater_options_from_state(app);
  // The check replaces the stored request time limit with UPDATE_REQUEST_TIMEOUT.
  options.request_time_limit = UPDATE_REQUEST_TIMEOUT;
  return options;
}

asio::awaitable<Result<void, UpdateError>> run_update_check(const framework::AppContext& app,
                                                            UserInitiated user_initiated) {
  // 1. The updater.
  auto updater = build_updater(updater_options_for_check(app));
  if (updater.has_error()) co_return make_error(std::move(updater).error());
  // 2. The query.
  auto query = co_await query_update_service(updater.value());
  if (query.has_error()) co_return make_error(std::move(query).error());
  // 3. No update.
  if (!query.value()) {
    if (user_initiated == UserInitiated::yes) {
      (void)show_dialog(app,
                        format_text("{} {} is the latest version.", PRODUCT_NAME,
                                    app.config().package_info.version.to_string()),
                        PRODUCT_NAME, services::DialogKind::info, services::DialogButtons::ok());
    }
    co_return Ok{};
  }
  // 4. An offered update.
  const AvailableUpdate& update = *query.value();
  trace("update available: {} → {}", update.current_version, update.version);
  const bool accepted = show_dialog(
      app, update_available_message(update), "Update available", services::DialogKind::info,
      services::DialogButtons::ok_cancel_custom("Update now", "Later"));
  // Declining ends the run as a success, so no failure dialog follows.
  if (!accepted) co_return Ok{};

  std::uint64_t downloaded_bytes = 0;
  auto bytes = co_await download_update(
      update,
      [&downloaded_bytes](std::size_t chunk_length, std::optional<std::uint64_t> total) {
        if (auto line = progress_line(downloaded_bytes, chunk_length, total)) {
          emit_trace_line(std::move(*line));
        }
      },
      [] {});
  if (bytes.has_error()) co_return make_error(std::move(bytes).error());
  // Does not return when the installer has started.
  auto installed = install_update(update, std::move(bytes).value());
  if (installed.has_error()) co_return make_error(std::move(installed).error());
  co_return Ok{};
}

// The exchange returns the previous value, so a call made while a run is in progress returns at
// once without any dialog. The flag is cleared before the failure dialog, so a new check can start
// while that dialog is open.
asio::awaitable<void> check_for_updates(const framework::AppContext& app,
                                        UserInitiated user_initiated) {
  // 1. One run at a time.
  if (update_in_progress().exchange(true)) co_return;
  // 2. The check proper.
  auto result = co_await run_update_check(app, user_initiated);
  // 3. The run has ended (its failure dialog below is outside it).
  update_in_progress().store(false);
  // 4. A failure.
  if (result.has_error()) {
    const std::string text = updater_error_text(result.error());
    trace("update check failed: {}", text);
    // An automatic check that fails leaves only the trace line above.
    if (user_initiated == UserInitiated::yes) {
      (void)show_dialog(app, "Could not check for updates.\n\n" + text, PRODUCT_NAME,
                        services::DialogKind::warning, services::DialogButtons::ok());
    }
  }
}

}  // namespace corvelle::updater
