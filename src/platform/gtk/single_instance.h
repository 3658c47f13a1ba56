// The gtk layer's stand-ins for the Windows named mutex and message window,
// per user:
//
// - a named mutex is an exclusive flock on "<dir>/<name>.lock"; the process
//   that gets the lock created the mutex, every later one finds that it
//   "already exists"; the lock goes with the process, so a crashed shell
//   leaves nothing that blocks the next start;
// - a message window is a Unix stream socket "<dir>/<class>@<title>.sock"
//   listened to on the event loop; FindWindowW is a connect that succeeds (a
//   stale socket file of a crashed shell refuses the connection and counts as
//   no window; the next first instance replaces it); SendMessageW(WM_COPYDATA)
//   sends the dwData number and the lpData bytes and waits until the
//   receiver's handler has run on its event loop and answered.
//
// <dir> is $XDG_RUNTIME_DIR/corvelle when that folder is ours and private,
// else corvelle-instance in the user's cache folder ($XDG_CACHE_HOME or
// ~/.cache), which no other user can make first; either is created with mode
// 0700 and checked to be ours. Names are percent-encoded into file names.
// The receiver accepts only connections of its own user (SO_PEERCRED), and
// bounds what a process of that user can make it hold (instance_connections.h).
//
// Wire format, little-endian: request "CVCD", u64 data_id, u32 length, the
// bytes; answer: i64 result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace corvelle::platform::gtk {

// Upper bound of one copy-data payload the receiver accepts.
inline constexpr std::uint32_t MAX_COPY_DATA_BYTES = 16u << 20;

// The per-user folder of the hand-over objects (created when missing).
OsResult<std::filesystem::path> instance_objects_folder();

// A name as a file-name part: ASCII letters, digits, ".", "_" and "-" kept,
// every other byte %XX.
std::string encode_object_name(std::string_view name);

// The request frame and its reader, shared by both ends (and the tests).
std::vector<std::uint8_t> encode_copy_data_request(std::uint64_t data_id, std::span<const std::uint8_t> bytes);
// Reads one request from the front of `buffer`: none while it is incomplete;
// an error for a frame that can never be valid (bad magic, too long).
struct CopyDataRequest {
  std::uint64_t data_id = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t frame_size = 0;
};
Result<std::optional<CopyDataRequest>, std::string> decode_copy_data_request(std::span<const std::uint8_t> buffer);

OsResult<NamedMutexResult> create_named_mutex(const std::filesystem::path& folder, std::string_view name);

// Must be called on the thread that runs the default GLib main context (the
// event loop); the handler runs there.
OsResult<std::unique_ptr<MessageWindow>> create_message_window(const std::filesystem::path& folder,
                                                               std::string_view class_name,
                                                               std::string_view title,
                                                               CopyDataHandler handler);

std::optional<MessageWindowAddress> find_message_window(const std::filesystem::path& folder,
                                                        std::string_view class_name, std::string_view title);

// Blocks until the receiver has answered (no time limit, as SendMessageW).
OsResult<std::intptr_t> send_copy_data(const MessageWindowAddress& to, std::uint64_t data_id,
                                       std::span<const std::uint8_t> bytes);

}  // namespace corvelle::platform::gtk
