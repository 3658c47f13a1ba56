// The custom protocol "ipc": the normal channel of page requests.
//
// A page POSTs to the protocol's URL for the command (ipc://localhost/<cmd>
// on the gtk layer, http://ipc.localhost/<cmd> on Windows) with the headers
// "Content-Type", "Shell-Callback", "Shell-Error" and "Shell-Invoke-Key"; the
// web view adds "Origin". The answer is status 200 with "Shell-Response" "ok"
// or "error", or status 500 with a text/plain message for a request that
// cannot be read; OPTIONS (the CORS preflight) is answered 200, any other
// method 405. Every answer carries the CORS headers.
#pragma once

#include <string>

#include "framework/app_context.h"
#include "framework/ipc.h"
#include "platform/window.h"
#include "support/result.h"

namespace corvelle::bridge {

// The protocol's name.
inline constexpr std::string_view IPC_PROTOCOL_NAME = "ipc";

// Reads a POST request (steps: content type, invoke key, origin, callback,
// error, body, command), stopping at the first failure, whose text is the
// 500 answer's body. The request's headers and body move into the result.
[[nodiscard]] Result<framework::IpcRequest, std::string> read_ipc_protocol_request(
    platform::ProtocolRequest request);

// The command name from the request URL: its path without the leading "/",
// percent-decoded, with byte sequences that are not UTF-8 as U+FFFD.
[[nodiscard]] std::string command_from_protocol_url(std::string_view url);

// Adds "Access-Control-Allow-Origin: *" and
// "Access-Control-Expose-Headers: Shell-Response".
[[nodiscard]] platform::ProtocolResponse add_ipc_cors_headers(platform::ProtocolResponse response);

// The HTTP answer of a reply: 200, "Shell-Response" "ok" or "error",
// JSON or raw bytes.
[[nodiscard]] platform::ProtocolResponse answer_ipc_protocol_request(
    const framework::IpcReply& reply);

// The handler of the protocol, bound to the web view labelled `label`.
void handle_ipc_protocol_request(const framework::AppContext& app, const std::string& label,
                                 platform::ProtocolRequest request,
                                 platform::ProtocolResponder responder);

}  // namespace corvelle::bridge
