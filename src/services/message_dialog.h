// The message-dialog service: a message box with a title, a message, an icon
// and one to three buttons, shown as a task dialog, and whether the user
// accepted it.
//
//   auto request = new_message_dialog(app, find_dialog_state(app), "Corvelle 1.2.0 is ...");
//   set_dialog_title(request, "Update available");
//   set_dialog_buttons(request, DialogButtons::ok_cancel_custom("Update now", "Later"));
//   bool accepted = show_dialog_and_wait(std::move(request));
//
// show_dialog_and_wait blocks its caller until the dialog is answered; the
// dialog is started by a job posted to the event-loop thread, runs on a
// thread of its own, and a waiter thread hands its answer back, so the event
// loop never waits for the user.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.h"
#include "framework/error.h"
#include "framework/service.h"
#include "platform/system.h"

namespace corvelle::services {

inline constexpr std::string_view DIALOG_SERVICE_NAME = "dialog";

// The icon.
enum class DialogKind { info = 0, warning = 1, error = 2 };

// The buttons; the texts of the custom variants are owned by the value.
class DialogButtons {
 public:
  enum class Variant {
    ok,
    ok_cancel,
    yes_no,
    yes_no_cancel,
    ok_custom,
    ok_cancel_custom,
    yes_no_cancel_custom
  };

  static DialogButtons ok() { return DialogButtons(Variant::ok); }
  static DialogButtons ok_cancel() { return DialogButtons(Variant::ok_cancel); }
  static DialogButtons yes_no() { return DialogButtons(Variant::yes_no); }
  static DialogButtons yes_no_cancel() { return DialogButtons(Variant::yes_no_cancel); }
  static DialogButtons ok_custom(std::string text);
  // The accepting and the declining button.
  static DialogButtons ok_cancel_custom(std::string accept, std::string decline);
  static DialogButtons yes_no_cancel_custom(std::string yes, std::string no, std::string cancel);

  Variant variant() const { return variant_; }
  // The custom texts in order (unused ones empty).
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  const std::string& third() const { return third_; }

  friend bool operator==(const DialogButtons&, const DialogButtons&) = default;

 private:
  explicit DialogButtons(Variant variant) : variant_(variant) {}
  Variant variant_;
  std::string first_, second_, third_;
};

// The raw answer.
struct DialogResult {
  enum class Kind { yes, no, ok, cancel, custom };
  Kind kind = Kind::cancel;
  std::string text;  // custom: the pressed button's text
  friend bool operator==(const DialogResult&, const DialogResult&) = default;
};

// One dialog's answer: given once, by the dialog's waiter thread, or as not
// accepted when the answer can no longer come.
class DialogAnswer {
 public:
  // The first answer stays; later ones are dropped.
  void give(bool accepted);
  // Blocks until the answer is given.
  [[nodiscard]] bool wait();

 private:
  std::mutex mutex_;
  std::condition_variable given_changed_;
  std::optional<bool> answer_;
};

// The dialogs of one application whose answers are being waited for. When
// the event loop ends, every open wait ends as not accepted (the dialogs go
// with the process), and so does every later one: the shell's exit does not
// wait for the user.
class DialogWaits {
 public:
  // The answer slot of a new wait; already answered (not accepted) once the
  // waits have ended.
  [[nodiscard]] std::shared_ptr<DialogAnswer> begin();
  void end_all();

 private:
  std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::weak_ptr<DialogAnswer>> open_;
};

// The dialog service's state in the application's state map.
struct DialogState {
  std::string product_name;  // the default title
  std::shared_ptr<DialogWaits> waits = std::make_shared<DialogWaits>();
};

struct MessageDialogRequest {
  framework::AppContext app;
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::info;
  DialogButtons buttons = DialogButtons::ok();
  std::optional<std::uint64_t> parent;  // a native window handle
};

// The service: keeps a DialogState with the product name.
class DialogService final : public framework::Service {
 public:
  framework::FrameworkResult<void> setup(const framework::AppContext& app,
                                         const nlohmann::json* settings) override;
  // window.alert and window.confirm, replaced in every page.
  std::optional<std::string> page_script(const framework::AppContext& app) override;
  // The exit event: the dialogs still open are answered as not accepted, so
  // that no runtime worker stays blocked on them.
  void on_run_event(const framework::AppContext& app, const framework::RunEvent& event) override;

 private:
  std::shared_ptr<DialogWaits> waits_;
};

// The service's state; a missing service is a fatal error.
[[nodiscard]] const DialogState& find_dialog_state(const framework::AppContext& app);

// A request for `message`: title the product name, kind info, buttons ok, no
// parent.
[[nodiscard]] MessageDialogRequest new_message_dialog(const framework::AppContext& app,
                                                      const DialogState& state,
                                                      std::string message);
MessageDialogRequest& set_dialog_title(MessageDialogRequest& request, std::string_view title);
MessageDialogRequest& set_dialog_kind(MessageDialogRequest& request, DialogKind kind);
MessageDialogRequest& set_dialog_buttons(MessageDialogRequest& request, DialogButtons buttons);

// Shows the dialog and blocks until it is answered or closed: true only for
// the accepting answer (OK, Yes, or the custom button whose text is the
// accept label). When the answer can never come (the event loop has ended,
// also while the dialog is open), false.
[[nodiscard]] bool show_dialog_and_wait(MessageDialogRequest request);

// The pieces, for the layers and tests:

// The task dialog's configuration: TDF_ALLOW_DIALOG_CANCELLATION and
// TDF_SIZE_TO_CONTENT, the icon of the kind, the title, the message as the
// content, the buttons (common ones or custom ones with ids 1000, 1001, 1004,
// 1008), the first button the default.
[[nodiscard]] platform::TaskDialogConfig task_dialog_config(const MessageDialogRequest& request);
// The answer of the task dialog (a button id, or a failure) as a result.
[[nodiscard]] DialogResult dialog_result_from(const platform::OsResult<int>& answer,
                                              const DialogButtons& buttons);
// The accepting text of the buttons: ok_custom's text, ok_cancel_custom's
// first, yes_no_cancel_custom's yes text; none otherwise.
[[nodiscard]] std::optional<std::string> accept_label(const DialogButtons& buttons);
[[nodiscard]] bool dialog_accepted(DialogResult result, const DialogButtons& buttons,
                                   const std::optional<std::string>& label);

inline constexpr int CUSTOM_BUTTON_FIRST = 1000;
inline constexpr int CUSTOM_BUTTON_DECLINE = 1001;
inline constexpr int CUSTOM_BUTTON_YES = 1004;
inline constexpr int CUSTOM_BUTTON_NO = 1008;

}  // namespace corvelle::services
