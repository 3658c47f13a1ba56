// Web messages: the fallback channel of page requests, used by a document
// once the custom protocol has failed in it.
//
// A message is the JSON text of an IpcMessage; its answer goes back as a
// script that calls window.__SHELL_INTERNALS__.runCallback, run in the
// document that posted the message (a child frame's own document included).
// Large answers to messages that allow it go through the reply store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bridge/reply_store.h"
#include "framework/app.h"
#include "framework/ipc.h"
#include "framework/window.h"
#include "support/result.h"

namespace corvelle::bridge {

// The web-message form of a request. Every member but "options" is
// required; a member given twice (at any depth) is an error.
struct IpcMessage {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  nlohmann::json payload;
  // "options": "headers" (header name to text) and "customProtocolIpcBlocked".
  platform::HttpHeaders headers;
  bool custom_protocol_ipc_blocked = false;
  std::string invoke_key;  // "__SHELL_INVOKE_KEY__"
};

[[nodiscard]] Result<IpcMessage, std::string> parse_ipc_message(std::string_view text);

// Thresholds of the answers to web messages.
inline constexpr std::size_t INLINE_BYTES_LIMIT = 1024;   // raw bytes shorter than this go inline
inline constexpr std::size_t INLINE_JSON_LIMIT = 8192;    // JSON text shorter than this goes inline
inline constexpr std::size_t JSON_PARSE_THRESHOLD = 10240;  // longer JSON goes through JSON.parse
inline constexpr std::size_t SCRIPT_EXPRESSION_LIMIT = 1073741822;

// "window.__SHELL_INTERNALS__.runCallback(<id>, <argument>)"; a JSON
// argument longer than 10,240 bytes that begins with "{" or "[" is written
// as "JSON.parse('...')" (unless that expression would reach 1,073,741,822
// bytes).
[[nodiscard]] std::string run_callback_script(std::uint32_t id, const std::string& argument);

// What the answer to a posted message needs to know about its request.
struct PostedRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  bool custom_protocol_ipc_blocked = false;
};

// The script that delivers `reply` to the page (storing it in `store` when
// it is large and the request allows that).
[[nodiscard]] std::string post_message_answer_script(ReplyStore& store,
                                                     const PostedRequest& request,
                                                     const framework::IpcReply& reply);

// Delivers `reply` to the document that posted the request, through
// `to_document` (the web message's own answer channel).
void answer_ipc_post_message(const framework::WebWindow& window,
                             const framework::WebMessageReply& to_document,
                             const PostedRequest& request, const framework::IpcReply& reply);

// The handler of a web view's web messages.
void handle_ipc_post_message(const framework::WebWindow& window, const std::string& source_url,
                             const std::string& message,
                             const framework::WebMessageReply& to_document);

}  // namespace corvelle::bridge
