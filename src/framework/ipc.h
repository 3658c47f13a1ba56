// Page-to-shell command requests as they reach a service's command handler,
// and their answers. The page bridge builds IpcRequest from a custom-protocol
// request or a web message, checks it, and hands it to the service named by the
// command ("plugin:<service>|<command>"), or to the application's command
// handler for commands without that form.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/window.h"
#include "support/url.h"

namespace corvelle::framework {

// A URL parsed by the WHATWG URL Standard.
using ParsedUrl = url::UrlRecord;

// The body of a request: a JSON value, or raw bytes.
using IpcBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct IpcRequest {
  // The command name; for a service's handler the bare command name ("notify").
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  // The URL of the requesting page.
  ParsedUrl url;
  IpcBody body;
  platform::HttpHeaders headers;
  // The per-process key the request carried. Never log or show it.
  std::string invoke_key;
};

// The answer to a request: success with JSON text, success with raw bytes, or
// failure with a JSON value (a refusal is a JSON string).
struct IpcReply {
  struct JsonText {
    std::string text;
  };
  struct Bytes {
    std::vector<std::uint8_t> bytes;
  };
  struct Failure {
    nlohmann::json value;
  };
  std::variant<JsonText, Bytes, Failure> outcome;

  static IpcReply json_text(std::string text) { return IpcReply{JsonText{std::move(text)}}; }
  static IpcReply bytes(std::vector<std::uint8_t> bytes) {
    return IpcReply{Bytes{std::move(bytes)}};
  }
  static IpcReply failure(nlohmann::json value) { return IpcReply{Failure{std::move(value)}}; }
  bool is_failure() const { return std::holds_alternative<Failure>(outcome); }
};

// Carries the answer back to the page; call once, from any thread.
using IpcResponder = std::function<void(IpcReply)>;

// Whether a command handler provides the command it was given.
enum class CommandOutcome {
  // The handler took the request and the responder and will answer.
  handled,
  // The handler does not know the command; it left the responder untouched,
  // and the caller answers "Command {} not found".
  not_provided,
};

}  // namespace corvelle::framework
