// The shell's handling of deep links and of a second launch: both bring the
// main window forward, so they live beside the shell actions.
//
// A second launch's arguments reach handle_second_instance (the
// single-instance service's hook): it shows the main window and hands the
// arguments to the deep-link service, which emits "deep-link://new-url" for a
// link; handle_deep_link_event, subscribed by the setup hook, reads the
// payload and calls handle_deep_links, which loads the first acceptable link
// in the main window and shows it once more. Links given at start-up stay in
// the service's current list until the setup hook hands them to
// handle_deep_links, after the main window exists.
//
// Everything runs on the event-loop thread and fails silently; the trace
// lines are the only record.
#pragma once

#include <vector>

#include "framework/app_context.h"
#include "framework/events.h"
#include "framework/ipc.h"
#include "services/single_instance.h"

namespace corvelle::menu {

// The second-instance hook: traces "second instance: {args}", shows the main
// window, then hands the arguments to the deep-link service (fatal when the
// service was never set up). The link, if any, has been loaded when it
// returns.
void handle_second_instance(const framework::AppContext& app, services::SecondInstanceInfo info);

// The listener of "deep-link://new-url": a payload that does not read as a
// JSON array of URL strings drops the whole event (no trace line either).
void handle_deep_link_event(const framework::AppContext& app, const framework::Event& event);

// Loads the first link of `urls` whose target passes the checks
// (navigation::deep_link_target) in the main window, then shows the window.
// Traces "deep link: {urls} -> {target}", or "deep link ignored: {urls}" when
// no link is taken.
void handle_deep_links(const framework::AppContext& app, std::vector<framework::ParsedUrl> urls);

// Step 4 of the setup hook: subscribes handle_deep_link_event (holding a
// clone of `app`) to "deep-link://new-url" for the rest of the process.
void subscribe_to_deep_link_event(const framework::AppContext& app);

// Step 5 of the setup hook: the links the program was started with, if any,
// go to handle_deep_links.
void open_start_up_deep_links(const framework::AppContext& app);

}  // namespace corvelle::menu
