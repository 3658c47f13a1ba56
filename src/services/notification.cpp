/*
 * Handles the page notification commands. notify turns its options into a toast request and starts
 * the toast's display as a detached task, while the two permission commands answer fixed values.
 * dispatch_notification_command matches the command name and spawns a task that owns the responder
 * and answers through it. program_info supplies the fallback title and the application-id inputs,
 * taken from the executable path and the config identity, or from built-in constants when no
 * config is loaded.
 */
#include "services/notification.h"

#include <random>

#include "bridge/page_scripts.h"
#include "config/built_in_context.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "platform/platform.h"
#include "services/notification_data.h"
#include "support/trace.h"
#include "support/utf8.h"

namespace corvelle::services {

namespace {

constexpr std::string_view NOTIFY = "notify";
constexpr std::string_view REQUEST_PERMISSION = "request_permission";
constexpr std::string_view IS_PERMISSION_GRANTED = "is_permission_granted";

// For example, invalid_args("x") gives "invalid args `options` for command `notify`: x".
std::string invalid_args(std::string_view reason) {
  return format_text("invalid args `options` for command `notify`: {}", reason);
}

// Each thread seeds its own generator once. The default distribution range is 0 up to the int32
// maximum, so ids are never negative. The id is used only when the options carry no "id".
std::int32_t random_notification_id() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int32_t>()(generator);
}

ProgramInfo program_info(const framework::AppContext& app) {
  ProgramInfo info;
  auto program = app.platform().current_executable_path();
  // If the executable path cannot be read, program_path stays empty.
  if (program.ok()) info.program_path = utf8::path_text(program.value());
  info.product_name = app.has_config() ? app.config().app_settings.identity.product_name
                                       : std::string(PRODUCT_NAME);
  info.bundle_identifier = app.has_config() ? app.config().app_settings.identity.identifier
                                            : std::string(BUNDLE_IDENTIFIER);
  return info;
}

asio::awaitable<void> notify_task(framework::AppContext app, framework::IpcBody arguments,
                                  framework::IpcResponder responder) {
  // A bad request is answered as a failure carrying the error text.
  auto request = notify_toast_request(arguments, program_info(app), random_notification_id());
  if (request.has_error()) {
    responder(framework::IpcReply::failure(nlohmann::json(std::move(request).error())));
    co_return;
  }
  // The display runs as a task of its own; nobody waits for it.
  framework::spawn_detached(app, show_toast(app, std::move(request).value()));
  // The reply null is sent right after spawning, so it does not wait for the toast to appear.
  responder(framework::IpcReply::json_text("null"));
}

asio::awaitable<void> answer_task(framework::IpcResponder responder, std::string json_text) {
  responder(framework::IpcReply::json_text(std::move(json_text)));
  co_return;
}

}  // namespace

Result<ToastRequest, std::string> notify_toast_request(const framework::IpcBody& arguments,
                                                       const ProgramInfo& program,
                                                       std::int32_t random_id) {
  // The body must be a JSON object with an "options" member. Any other body variant or shape is
  // reported as the missing key.
  const auto* object = std::get_if<nlohmann::json>(&arguments);
  const nlohmann::json* options = nullptr;
  if (object != nullptr && object->is_object()) {
    auto found = object->find("options");
    if (found != object->end()) options = &*found;
  }
  if (options == nullptr) {
    return make_error(invalid_args("command notify missing required key options"));
  }
  auto data = read_notification_data(*options, random_id);
  if (data.has_error()) return make_error(invalid_args(data.error().message));

  ToastRequest request;
  // A missing title, body or icon falls back to the product name, an empty text and the program's
  // file name, respectively.
  request.title = data.value().title.value_or(program.product_name);
  request.body = data.value().body.value_or("");
  request.icon = data.value().icon.value_or(program_file_name(program.program_path));
  request.sound_name = data.value().sound;
  request.app_id = toast_application_id(program.program_path, program.bundle_identifier);
  // The duration is always short, whatever the options say.
  request.duration = ToastDuration::short_duration;
  return request;
}

framework::CommandOutcome dispatch_notification_command(const framework::WebWindow& window,
                                                        framework::IpcRequest& request,
                                                        framework::IpcResponder& responder) {
  framework::AppContext app = window.app();
  if (request.cmd == NOTIFY) {
    // The body and responder are moved into the task, which answers later; the dispatcher only
    // learns that the command was handled.
    framework::spawn_detached(app, notify_task(app, std::move(request.body), std::move(responder)));
    return framework::CommandOutcome::handled;
  }
  if (request.cmd == REQUEST_PERMISSION) {
    framework::spawn_detached(app, answer_task(std::move(responder), "\"granted\""));
    return framework::CommandOutcome::handled;
  }
  if (request.cmd == IS_PERMISSION_GRANTED) {
    framework::spawn_detached(app, answer_task(std::move(responder), "true"));
    return framework::CommandOutcome::handled;
  }
  // Unmatched names are left to the dispatcher.
  return framework::CommandOutcome::not_provided;
}

std::optional<std::string> NotificationService::page_script(const framework::AppContext&) {
  return bridge::notification_page_script(bridge::NotificationPlatform::windows);
}

framework::CommandOutcome NotificationService::handle_command(const framework::WebWindow& window,
                                                              framework::IpcRequest& request,
                                                              framework::IpcResponder& responder) {
  return dispatch_notification_command(window, request, responder);
}

}  // namespace corvelle::services
