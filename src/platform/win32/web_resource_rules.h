// The decisions of the win32 web view's custom protocols, in plain C++ (no
// engine, no Windows header): which requests the engine hands to the layer,
// which protocol one of them is for, and the header text of an answer.
//
// The engine serves a custom protocol named "ipc" at http://ipc.localhost/
// (CustomProtocolUrlForm::http_localhost_subdomain): the layer asks the
// engine for every request under that origin and answers it itself. Requests
// to the shell's local host (LOCAL_PROTOCOL_HOST), which this layer does not
// serve, are taken too and refused, so that nothing else answers there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace corvelle::platform::win32 {

// The engine's request filters (glob patterns over the whole request URL)
// for the protocols `names` and the local host, in that order.
std::vector<std::string> web_resource_filters(const std::vector<std::string>& names);

// What to do with a request the filters let through.
struct WebResourceRoute {
  enum class Kind { protocol, refuse } kind = Kind::refuse;
  std::string protocol;  // for `protocol`: its name
};

// The route of a request to `url` (as the engine reports it): the protocol
// whose origin, http://<name>.localhost with or without a port, it is on;
// else refused. Scheme and host compare without regard to case.
WebResourceRoute route_web_resource(std::string_view url, const std::vector<std::string>& names);

// The answer to a refused request.
ProtocolResponse refused_web_resource_response();

// The header text the engine takes with an answer: "Name: value" lines, each
// ended by "\n". A header whose name is not an HTTP token, or whose value
// holds a line break or NUL, is left out: it could not stand on one line, and
// would otherwise add header lines of its own.
std::string response_header_lines(const HttpHeaders& headers);

// The reason phrase of an answer's status ("OK" for 200); "" for a status
// without a registered one.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace corvelle::platform::win32
