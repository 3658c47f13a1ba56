// The wire protocol between the gtk layer's UI process and its web-process
// extension (a Unix stream socket that only the two ends know, the UI
// process listening). Shared by both ends; header-only so that the extension
// (a loadable module of its own) needs nothing of the layer's library.
//
// Every message is a u32 little-endian length followed by that many bytes:
//
//   extension -> UI   'H' token                   first message: the secret token
//                     'N' u64 page id, u8 flags, url
//                                                 a top-level document request
//                                                 is about to be sent (flags bit 0:
//                                                 it follows a redirect)
//   UI -> extension   one byte, 'P' proceed or 'C' cancel, for each 'N'
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvelle::platform::gtk::gate {

inline constexpr char HELLO = 'H';
inline constexpr char NAVIGATION = 'N';
inline constexpr char PROCEED = 'P';
inline constexpr char CANCEL = 'C';
inline constexpr std::uint8_t FLAG_REDIRECT = 1;
inline constexpr std::uint32_t MAX_MESSAGE = 1u << 21;  // URLs are far shorter

// The URL a cancelled top-level request is rewritten to: a scheme that nothing
// handles, so the load fails at once without touching the network and the
// page stays where it was.
inline constexpr std::string_view CANCELLED_URL = "corvelle-cancelled-navigation:";

// The name of the user message that carries a web message to the UI process;
// its parameters are (source URL, message text, id of the sending document),
// GVariant "(sst)".
inline constexpr std::string_view WEB_MESSAGE_NAME = "corvelle-web-message";
// The name of the user message that carries a script for the document that
// posted a web message to the web process: (document id, script), "(ts)".
inline constexpr std::string_view WEB_MESSAGE_ANSWER_NAME = "corvelle-web-message-answer";

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline std::uint64_t get_u64(std::string_view in) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]);
  return v;
}

inline std::string frame(std::string_view payload) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

inline std::string hello_message(std::string_view token) {
  std::string payload(1, HELLO);
  payload.append(token);
  return frame(payload);
}

inline std::string navigation_message(std::uint64_t page_id, bool redirect, std::string_view url) {
  std::string payload(1, NAVIGATION);
  put_u64(payload, page_id);
  payload.push_back(static_cast<char>(redirect ? FLAG_REDIRECT : 0));
  payload.append(url);
  return frame(payload);
}

struct Message {
  char kind = 0;
  std::string token;     // HELLO
  std::uint64_t page_id = 0;  // NAVIGATION
  bool redirect = false;
  std::string url;
};

// Takes one message from the front of `buffer` (removing it). None while the
// message is incomplete; `malformed` is set, and nothing removed, for bytes
// that can never form a valid message (the connection is then dropped).
inline std::optional<Message> take_message(std::string& buffer, bool& malformed) {
  malformed = false;
  if (buffer.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)]);
  if (length == 0 || length > MAX_MESSAGE) {
    malformed = true;
    return std::nullopt;
  }
  if (buffer.size() < 4 + static_cast<std::size_t>(length)) return std::nullopt;
  const std::string_view payload = std::string_view(buffer).substr(4, length);
  Message m;
  m.kind = payload[0];
  if (m.kind == HELLO) {
    m.token = std::string(payload.substr(1));
  } else if (m.kind == NAVIGATION && payload.size() >= 10) {
    m.page_id = get_u64(payload.substr(1, 8));
    m.redirect = (static_cast<std::uint8_t>(payload[9]) & FLAG_REDIRECT) != 0;
    m.url = std::string(payload.substr(10));
  } else {
    malformed = true;  // left in place: the connection is dropped
    return std::nullopt;
  }
  buffer.erase(0, 4 + static_cast<std::size_t>(length));
  return m;
}

}  // namespace corvelle::platform::gtk::gate
