#include "shell/deep_links.h"

#include <string>
#include <utility>

#include "config/built_in_context.h"
#include "framework/window.h"
#include "navigation/url_policy.h"
#include "services/deep_link.h"
#include "shell/shell_actions.h"
#include "support/trace.h"
#include "support/url.h"

namespace corvelle::shell {

namespace {

std::string url_list_text(const std::vector<framework::ParsedUrl>& urls) {
  std::vector<std::string> texts;
  texts.reserve(urls.size());
  for (const framework::ParsedUrl& url : urls) texts.push_back(url.serialize());
  return quoted_list(texts);
}

}  // namespace

std::optional<std::string> deep_link_target(const framework::ParsedUrl& link) {
  // 1. Only the shell's own scheme, as the parser stores it.
  if (link.scheme != DEEP_LINK_SCHEME) return std::nullopt;

  // 2. Host (none counts as empty) followed by the path, every leading "/"
  // removed.
  std::string joined = link.host.value_or(std::string()) + link.serialize_path();
  const std::size_t first_kept = joined.find_first_not_of('/');
  joined.erase(0, first_kept == std::string::npos ? joined.size() : first_kept);

  // 3. The target on the application host, with the query and the fragment
  // whenever they are present (even empty).
  std::string target = format_text("{}/{}", navigation::ORIGIN, joined);
  if (link.query) target += "?" + *link.query;
  if (link.fragment) target += "#" + *link.fragment;

  // 4. It must be a URL of the application host ...
  auto parsed = url::parse(target);
  if (parsed.has_error() || !navigation::is_app_host(parsed.value())) return std::nullopt;
  // 5. ... and, read afresh, an https URL of exactly APP_HOST (not a
  // subdomain).
  auto again = url::parse(target);
  if (again.has_error() || again.value().scheme != "https" || again.value().host != APP_HOST) {
    return std::nullopt;
  }
  return target;
}

void handle_second_instance(const framework::AppContext& app, services::SecondInstanceInfo info) {
  trace("second instance: {}", quoted_list(info.args));
  show_main_window(app);
  // A link among the arguments is emitted to handle_deep_link_event, which
  // runs inside the emission: the link has been handled when this returns.
  // An argument the second launch's system gave only with loss is refused
  // as it is at start-up.
  services::take_deep_link_argument(app, info.command_line());
}

void handle_deep_link_event(const framework::AppContext& app, const framework::Event& event) {
  auto urls = services::read_deep_link_payload(event.payload);
  if (!urls) return;
  handle_deep_links(app, std::move(*urls));
}

void handle_deep_links(const framework::AppContext& app, std::vector<framework::ParsedUrl> urls) {
  for (const framework::ParsedUrl& link : urls) {
    auto target = deep_link_target(link);
    if (!target) continue;
    auto parsed = url::parse(*target);
    if (parsed.has_error()) continue;
    trace("deep link: {} -> {}", url_list_text(urls), *target);
    if (auto window = framework::find_web_window(app, MAIN_WINDOW_LABEL)) {
      (void)framework::navigate_window(*window, parsed.value());
    }
    show_main_window(app);
    // Only the first accepted link is used.
    return;
  }
  trace("deep link ignored: {}", url_list_text(urls));
}

void subscribe_to_deep_link_event(const framework::AppContext& app) {
  framework::AppContext listener_app = framework::clone_app_context(app);
  // Present for the whole process (start-up registers the service).
  (void)services::deep_link_state(app);
  if (!framework::is_valid_event_name(services::DEEP_LINK_EVENT)) return;
  // The listener lives as long as the application; its id is not kept.
  (void)framework::add_event_listener(app, services::DEEP_LINK_EVENT,
                                      [listener_app](const framework::Event& event) {
                                        handle_deep_link_event(listener_app, event);
                                      });
}

void open_start_up_deep_links(const framework::AppContext& app) {
  auto links = services::deep_link_state(app).current_deep_links();
  if (!links) return;
  handle_deep_links(app, std::move(*links));
}

}  // namespace corvelle::shell
