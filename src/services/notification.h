// The notification service ("notification"): page notifications shown as
// toasts. Its page script replaces window.Notification; of the commands the
// permission table grants pages it provides three:
//
//   notify                 {options: NotificationData} -> null, once the
//                          toast's display has been started
//   request_permission     -> "granted"
//   is_permission_granted  -> true
//
// Every other name is not provided (the dispatcher answers "Command {} not
// found"). Each command runs as a task on the asynchronous runtime and
// answers from there. The service keeps no state.
#pragma once

#include <optional>
#include <string>

#include "framework/ipc.h"
#include "framework/service.h"
#include "services/toast.h"
#include "support/result.h"

namespace corvelle::services {

inline constexpr std::string_view NOTIFICATION_SERVICE_NAME = "notification";

// The notify command's toast request from its argument object: title (or
// `product_name`), body, icon (or the program's file name), sound, and the
// application id from the program's folder. A missing or invalid "options"
// fails with the "invalid args `options` for command `notify`: ..." text.
struct ProgramInfo {
  std::string program_path;  // the running program's full path
  std::string product_name;
  std::string bundle_identifier;
};
[[nodiscard]] Result<ToastRequest, std::string> notify_toast_request(
    const framework::IpcBody& arguments, const ProgramInfo& program, std::int32_t random_id);

// The service's command handler: starts the task of a provided command, or
// answers not_provided.
[[nodiscard]] framework::CommandOutcome dispatch_notification_command(
    const framework::WebWindow& window, framework::IpcRequest& request,
    framework::IpcResponder& responder);

class NotificationService final : public framework::Service {
 public:
  std::optional<std::string> page_script(const framework::AppContext& app) override;
  framework::CommandOutcome handle_command(const framework::WebWindow& window,
                                           framework::IpcRequest& request,
                                           framework::IpcResponder& responder) override;
};

}  // namespace corvelle::services
