// Deep links: URLs of the shell's own scheme DEEP_LINK_SCHEME ("corvelle")
// that name a page of the hosted application, and what the shell does with
// them. The deep-link service below (services/deep_link.h) decides which
// command line carries a link of the configured schemes, keeps it as its
// current list and announces it with the event "deep-link://new-url" (whose
// payload it writes and reads); this file maps a link to its page and loads
// it in the main window.
//
// A link reaches the shell on two roads:
//   - the command line of the first start: the service's set-up takes it
//     before any listener exists, so it stays in the current list until the
//     setup hook hands it to handle_deep_links (open_start_up_deep_links),
//     once the main window exists;
//   - a second launch: its arguments reach handle_second_instance (the
//     single-instance service's hook), which shows the main window and hands
//     them to the service; the service emits the event, and
//     handle_deep_link_event (subscribed by the setup hook) reads the payload
//     and calls handle_deep_links, which loads the first acceptable link and
//     shows the window once more.
//
// The mapping (deep_link_target): a link's host and path become the path of a
// page on the application host; its query and fragment go along; user name,
// password and port are dropped:
//
//   corvelle://cases/42?tab=notes#n1   ->  https://APP_HOST/cases/42?tab=notes#n1
//   corvelle:///cases/42, corvelle:cases/42  ->  https://APP_HOST/cases/42
//   corvelle://settings                ->  https://APP_HOST/settings
//   corvelle://                        ->  https://APP_HOST/  (the site root)
//
// The parts are taken as the URL parser serialised them (percent-encoding
// kept; the host of this non-special scheme keeps its letter case). Every
// leading "/" of host-and-path is removed. The target must parse, be on the
// application host (navigation::is_app_host) and, parsed again, have the
// scheme "https" and exactly the host APP_HOST; otherwise the link is not
// taken.
//
// Everything runs on the event-loop thread and fails silently; the trace
// lines are the only record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/events.h"
#include "framework/ipc.h"
#include "services/single_instance.h"

namespace corvelle::shell {

// The target text of one deep link, or none when the link is not taken
// (another scheme, or a target that fails the checks). A pure function.
[[nodiscard]] std::optional<std::string> deep_link_target(const framework::ParsedUrl& link);

// The second-instance hook: traces "second instance: {args}", shows the main
// window, then hands the arguments to the deep-link service (fatal when the
// service was never set up). The link, if any, has been loaded when it
// returns.
void handle_second_instance(const framework::AppContext& app, services::SecondInstanceInfo info);

// The listener of "deep-link://new-url": a payload that does not read
// (services::read_deep_link_payload) drops the whole event (no trace line
// either).
void handle_deep_link_event(const framework::AppContext& app, const framework::Event& event);

// Loads the first link of `urls` whose target passes the checks
// (deep_link_target) in the main window, then shows the window. Traces
// "deep link: {urls} -> {target}", or "deep link ignored: {urls}" when no link
// is taken.
void handle_deep_links(const framework::AppContext& app, std::vector<framework::ParsedUrl> urls);

// A step of the setup hook: subscribes handle_deep_link_event (holding a
// clone of `app`) to "deep-link://new-url" for the rest of the process.
void subscribe_to_deep_link_event(const framework::AppContext& app);

// The setup hook's next step: the links the program was started with, if
// any, go to handle_deep_links.
void open_start_up_deep_links(const framework::AppContext& app);

}  // namespace corvelle::shell
