// Reading a custom-protocol request of the page bridge from arbitrary bytes.
// The input is split into a request: the first line is the method, the
// second the URL, then "Name: value" header lines up to an empty line, then
// the body. The reader must never crash, throw or hang; what it accepts must
// be consistent (a UTF-8 command, a URL origin that reads back, a body of the
// declared kind), and every answer it leads to must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/http_text.h"
#include "bridge/ipc_protocol.h"
#include "support/url.h"
#include "support/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string_view take_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  corvelle::platform::ProtocolRequest request;
  request.method = std::string(take_line(rest));
  request.url = std::string(take_line(rest));
  while (!rest.empty()) {
    std::string_view line = take_line(rest);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  request.body.assign(rest.begin(), rest.end());

  std::string cmd = corvelle::bridge::command_from_protocol_url(request.url);
  check(corvelle::utf8::is_valid(cmd));

  auto read = corvelle::bridge::read_ipc_protocol_request(request);
  if (read.has_error()) {
    check(!read.error().empty());
    return 0;
  }
  const auto& ipc = read.value();
  check(ipc.cmd == cmd);
  check(corvelle::bridge::is_visible_ascii(ipc.invoke_key));
  auto again = corvelle::url::parse(ipc.url.serialize());
  check(again.ok());
  check(again.value().serialize() == ipc.url.serialize());
  check(ipc.headers == request.headers);
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&ipc.body)) {
    check(*bytes == request.body);
  } else {
    const auto& json = std::get<nlohmann::json>(ipc.body);
    if (request.body.empty()) check(json == nlohmann::json::object());
  }

  // The answers a command could give, in their HTTP form.
  const corvelle::framework::IpcReply replies[] = {
      corvelle::framework::IpcReply::json_text(ipc.cmd),
      corvelle::framework::IpcReply::bytes(request.body),
      corvelle::framework::IpcReply::failure(nlohmann::json(ipc.cmd)),
  };
  for (const auto& reply : replies) {
    auto response = corvelle::bridge::add_ipc_cors_headers(
        corvelle::bridge::answer_ipc_protocol_request(reply));
    check(response.status == 200);
    check(response.headers.size() == 4);
  }
  return 0;
}
