#include "services/deep_link.h"

#include <algorithm>

#include "support/json.h"
#include "support/url.h"
#include "support/utf8.h"

namespace corvelle::services {

Result<DeepLinkSettings, std::string> read_deep_link_settings(const nlohmann::json& value) {
  auto object = json::Object::from(value, "the deep-link settings object");
  if (object.has_error()) return make_error(object.error().message);
  DeepLinkSettings settings;
  auto desktop = object.value().optional<json::Object>("desktop");
  if (desktop.has_error()) return make_error("desktop: " + desktop.error().message);
  if (!desktop.value()) return settings;
  auto schemes = desktop.value()->required<std::vector<std::string>>("schemes");
  if (schemes.has_error()) return make_error("desktop: " + schemes.error().message);
  settings.schemes = std::move(schemes).value();
  return settings;
}

DeepLinkState::DeepLinkState(std::optional<DeepLinkSettings> settings)
    : settings_(std::move(settings)), current_(std::make_unique<Current>()) {}

std::optional<std::vector<ParsedUrl>> DeepLinkState::current_deep_links() const {
  std::lock_guard lock(current_->mutex);
  return current_->links;
}

void DeepLinkState::take_deep_link_argument(const framework::AppContext& app,
                                            const std::vector<std::string>& args) {
  if (!settings_) return;
  // The program path and exactly one argument.
  if (args.size() != 2) return;
  const std::string& argument = args[1];
  // Text that is not valid UTF-8 is not a link (the URL parser would read it
  // with replacement characters).
  if (!utf8::is_valid(argument)) return;
  auto parsed = url::parse(argument);
  if (parsed.has_error()) return;
  ParsedUrl link = std::move(parsed).value();
  const auto& schemes = settings_->schemes;
  if (std::find(schemes.begin(), schemes.end(), link.scheme) == schemes.end()) return;

  std::lock_guard lock(current_->mutex);
  current_->links = std::vector<ParsedUrl>{link};
  // The listeners run now, with the list's lock still held; the result of
  // the emission is not looked at.
  (void)emit_deep_link_event(app, std::vector<ParsedUrl>{link});
}

void DeepLinkState::take_deep_link_argument(
    const framework::AppContext& app, const std::vector<platform::CommandLineArgument>& command_line) {
  // The argument (after the program path) must have been text as the system
  // gave it: a lossy conversion's U+FFFD would parse as part of a link.
  if (command_line.size() == 2 && command_line[1].conversion == platform::ArgumentConversion::lossy) return;
  std::vector<std::string> args;
  args.reserve(command_line.size());
  for (const platform::CommandLineArgument& argument : command_line) args.push_back(argument.text);
  take_deep_link_argument(app, args);
}

std::string deep_link_event_payload(const std::vector<ParsedUrl>& urls) {
  nlohmann::json array = nlohmann::json::array();
  for (const ParsedUrl& url : urls) array.push_back(url.serialize());
  // Serialised URLs are ASCII; the replacing handler only guards the dump.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<ParsedUrl>> read_deep_link_payload(std::string_view payload) {
  auto value = json::parse_strict(payload);
  if (value.has_error()) return std::nullopt;
  auto texts = json::read<std::vector<std::string>>(value.value());
  if (texts.has_error()) return std::nullopt;
  std::vector<ParsedUrl> urls;
  urls.reserve(texts.value().size());
  for (const std::string& text : texts.value()) {
    auto parsed = url::parse(text);
    if (parsed.has_error()) return std::nullopt;
    urls.push_back(std::move(parsed).value());
  }
  return urls;
}

framework::FrameworkResult<void> emit_deep_link_event(const framework::AppContext& app,
                                                      const std::vector<ParsedUrl>& urls) {
  return framework::emit_event(app, DEEP_LINK_EVENT, deep_link_event_payload(urls));
}

DeepLinkState& deep_link_state(const framework::AppContext& app) {
  return app.state<DeepLinkState>();
}

DeepLinkState* find_deep_link_state(const framework::AppContext& app) {
  return app.try_state<DeepLinkState>();
}

void take_deep_link_argument(const framework::AppContext& app,
                             const std::vector<std::string>& args) {
  deep_link_state(app).take_deep_link_argument(app, args);
}

void take_deep_link_argument(const framework::AppContext& app,
                             const std::vector<platform::CommandLineArgument>& command_line) {
  deep_link_state(app).take_deep_link_argument(app, command_line);
}

framework::FrameworkResult<void> DeepLinkService::setup(const framework::AppContext& app,
                                                        const nlohmann::json* settings) {
  std::optional<DeepLinkSettings> read;
  if (settings != nullptr) {
    auto parsed = read_deep_link_settings(*settings);
    if (parsed.has_error()) {
      return make_error(
          framework::plugin_error(std::string(DEEP_LINK_SERVICE_NAME), parsed.error()));
    }
    read = std::move(parsed).value();
  }
  (void)app.manage(DeepLinkState(std::move(read)));
  // The start-up command line: no listener exists yet, so the link (if any)
  // only becomes the current list.
  deep_link_state(app).take_deep_link_argument(app, app.platform().command_line());
  return Ok{};
}

}  // namespace corvelle::services
