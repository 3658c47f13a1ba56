// The update check flow: one run at a time, the dialogs with their texts, the
// offered update's notes, the download's progress lines, and how a failure is
// reported.
#pragma once

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_context.h"
#include "support/result.h"
#include "updater/update_error.h"
#include "updater/updater.h"

namespace corvelle::updater {

// The time limit of every manifest request.
inline constexpr std::chrono::nanoseconds UPDATE_REQUEST_TIMEOUT = std::chrono::seconds(20);
// The step of the download's progress lines.
inline constexpr std::uint64_t PROGRESS_STEP = 2'097'152;

// Whether the user asked for the check (the menu command) or the schedule did.
enum class UserInitiated { no, yes };

// True from the start of a run until its check proper has ended.
[[nodiscard]] std::atomic<bool>& update_in_progress();

// One run: returns at once when another run is in progress; otherwise runs
// the check proper, clears the flag, and reports a failure (the trace line
// "update check failed: {}", and for a user-started run the warning dialog
// "Could not check for updates.\n\n{}").
[[nodiscard]] asio::awaitable<void> check_for_updates(const framework::AppContext& app,
                                                      UserInitiated user_initiated);

// The check proper: build the updater, query, ask, download, verify, install.
[[nodiscard]] asio::awaitable<Result<void, UpdateError>> run_update_check(
    const framework::AppContext& app, UserInitiated user_initiated);

// The options of the check's updater: the service's, with the request time
// limit UPDATE_REQUEST_TIMEOUT.
[[nodiscard]] UpdaterOptions updater_options_for_check(const framework::AppContext& app);

// The text after the first sentence of the "Update available" message: empty,
// or "\n\n" and the notes trimmed of Unicode White_Space at both ends.
[[nodiscard]] std::string notes_block(const std::optional<std::string>& notes);
// `text` without the Unicode White_Space characters (U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) at its two ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The "Update available" message.
[[nodiscard]] std::string update_available_message(const AvailableUpdate& update);

// The progress of one received chunk: adds it to `downloaded_bytes` and gives
// the line "update: {}/{} bytes" when a total is announced and the chunk
// reached or crossed a multiple of PROGRESS_STEP or ended the download.
[[nodiscard]] std::optional<std::string> progress_line(std::uint64_t& downloaded_bytes,
                                                       std::size_t chunk_length,
                                                       std::optional<std::uint64_t> total);

}  // namespace corvelle::updater
