/*
 * Builds, shows and answers message dialogs. A request starts from the dialog state's product
 * name, is turned into a task-dialog configuration and shown through the platform layer. The
 * pressed button id is then mapped back to a result and from there to accepted or not.
 * show_dialog_and_wait posts a job to the event loop; the job starts one thread that shows the
 * dialog and a waiter thread that gives the answer to a shared DialogAnswer, on which the caller
 * blocks. DialogWaits is shared by the managed state and the service, so the exit event can answer
 * every open wait as not accepted, and any wait begun afterwards is answered at once.
 */
#include "services/message_dialog.h"

#include <algorithm>
#include <future>
#include <thread>

#include "bridge/page_scripts.h"
#include "config/built_in_context.h"
#include "framework/app.h"
#include "framework/runtime.h"

namespace corvelle::services {

// Only first_ is set; second_ and third_ stay empty, which is what first(), second() and third()
// return for the unused slots.
DialogButtons DialogButtons::ok_custom(std::string text) {
  DialogButtons buttons(Variant::ok_custom);
  buttons.first_ = std::move(text);
  return buttons;
}

DialogButtons DialogButtons::ok_cancel_custom(std::string accept, std::string decline) {
  DialogButtons buttons(Variant::ok_cancel_custom);
  buttons.first_ = std::move(accept);
  buttons.second_ = std::move(decline);
  return buttons;
}

// The order matters: task_dialog_config pairs first, second and third with the ids
// CUSTOM_BUTTON_YES, CUSTOM_BUTTON_NO and CUSTOM_BUTTON_DECLINE in that order.
DialogButtons DialogButtons::yes_no_cancel_custom(std::string yes, std::string no,
                                                  std::string cancel) {
  DialogButtons buttons(Variant::yes_no_cancel_custom);
  buttons.first_ = std::move(yes);
  buttons.second_ = std::move(no);
  buttons.third_ = std::move(cancel);
  return buttons;
}

// The answer is set under the lock only if none is there yet. A later call, such as a waiter
// thread's true after end_all already gave false, returns without effect, so the first answer
// stands. Waiters are woken after the lock is released.
void DialogAnswer::give(bool accepted) {
  {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = accepted;
  }
  given_changed_.notify_all();
}

bool DialogAnswer::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and the case where give ran before wait, in which case
  // wait returns at once.
  given_changed_.wait(lock, [this] { return answer_.has_value(); });
  return *answer_;
}

// Once ended_ is set, the new answer is given false before it is returned, so the caller's wait
// returns false immediately.
std::shared_ptr<DialogAnswer> DialogWaits::begin() {
  auto answer = std::make_shared<DialogAnswer>();
  std::lock_guard lock(mutex_);
  if (ended_) {
    answer->give(false);
    return answer;
  }
  // Expired entries are pruned on each begin. Because the list holds weak_ptrs, it never keeps an
  // answer alive after its waiter and sender are gone.
  std::erase_if(open_, [](const std::weak_ptr<DialogAnswer>& wait) { return wait.expired(); });
  open_.push_back(answer);
  return answer;
}

// The list is swapped out under the lock and answered outside it. ended_ makes every later begin
// answer false immediately, and answers already given keep their value because give ignores later
// calls.
void DialogWaits::end_all() {
  std::vector<std::weak_ptr<DialogAnswer>> open;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    open.swap(open_);
  }
  for (const auto& wait : open) {
    if (auto answer = wait.lock()) answer->give(false);
  }
}

framework::FrameworkResult<void> DialogService::setup(const framework::AppContext& app,
                                                      const nlohmann::json*) {
  DialogState state;
  // The title falls back to the app's product name when no config is loaded.
  state.product_name = app.has_config() ? app.config().package_info.name : app.product_name();
  // The service keeps its own pointer to the same DialogWaits as the managed state, so
  // on_run_event can reach it. The copy must be taken before the state is moved into app.manage.
  waits_ = state.waits;
  app.manage(std::move(state));
  return Ok{};
}

void DialogService::on_run_event(const framework::AppContext&, const framework::RunEvent& event) {
  // Only the exit event ends waits; waits_ is null if setup never ran.
  if (event.kind == framework::RunEventKind::exit && waits_) waits_->end_all();
}

std::optional<std::string> DialogService::page_script(const framework::AppContext&) {
  return bridge::dialog_page_script();
}

const DialogState& find_dialog_state(const framework::AppContext& app) {
  return app.state<DialogState>();
}

MessageDialogRequest new_message_dialog(const framework::AppContext& app, const DialogState& state,
                                        std::string message) {
  // The app context is cloned, so the request carries its own context into the posted job.
  return MessageDialogRequest{framework::clone_app_context(app),
                              state.product_name,
                              std::move(message),
                              DialogKind::info,
                              DialogButtons::ok(),
                              std::nullopt};
}

// The setters return the request so calls can be chained.
MessageDialogRequest& set_dialog_title(MessageDialogRequest& request, std::string_view title) {
  request.title = std::string(title);
  return request;
}

MessageDialogRequest& set_dialog_kind(MessageDialogRequest& request, DialogKind kind) {
  request.kind = kind;
  return request;
}

MessageDialogRequest& set_dialog_buttons(MessageDialogRequest& request, DialogButtons buttons) {
  request.buttons = std::move(buttons);
  return request;
}

platform::TaskDialogConfig task_dialog_config(const MessageDialogRequest& request) {
  using Variant = DialogButtons::Variant;
  platform::TaskDialogConfig config;
  config.parent = request.parent;
  config.flags = platform::TDF_ALLOW_DIALOG_CANCELLATION | platform::TDF_SIZE_TO_CONTENT;
  config.window_title = request.title;
  switch (request.kind) {
    case DialogKind::info:
      config.main_icon = platform::TaskDialogIcon::information;
      break;
    case DialogKind::warning:
      config.main_icon = platform::TaskDialogIcon::warning;
      break;
    case DialogKind::error:
      config.main_icon = platform::TaskDialogIcon::error;
      break;
  }
  config.main_instruction = std::nullopt;
  config.content = request.message;
  const DialogButtons& buttons = request.buttons;
  switch (buttons.variant()) {
    case Variant::ok:
      config.common_buttons = platform::TDCBF_OK_BUTTON;
      break;
    case Variant::ok_cancel:
      config.common_buttons = platform::TDCBF_OK_BUTTON | platform::TDCBF_CANCEL_BUTTON;
      break;
    case Variant::yes_no:
      config.common_buttons = platform::TDCBF_YES_BUTTON | platform::TDCBF_NO_BUTTON;
      break;
    case Variant::yes_no_cancel:
      config.common_buttons =
          platform::TDCBF_YES_BUTTON | platform::TDCBF_NO_BUTTON | platform::TDCBF_CANCEL_BUTTON;
      break;
    case Variant::ok_custom:
      // Custom variants fill config.buttons instead of common_buttons, each with a fixed id that
      // dialog_result_from maps back to a text. For example, ok_cancel_custom("Update now",
      // "Later") gives {1000, "Update now"} and {1001, "Later"}.
      config.buttons = {{CUSTOM_BUTTON_FIRST, buttons.first()}};
      break;
    case Variant::ok_cancel_custom:
      config.buttons = {{CUSTOM_BUTTON_FIRST, buttons.first()},
                        {CUSTOM_BUTTON_DECLINE, buttons.second()}};
      break;
    case Variant::yes_no_cancel_custom:
      config.buttons = {{CUSTOM_BUTTON_YES, buttons.first()},
                        {CUSTOM_BUTTON_NO, buttons.second()},
                        {CUSTOM_BUTTON_DECLINE, buttons.third()}};
      break;
  }
  config.default_button = 0;
  config.width = 0;
  return config;
}

// A platform failure counts as cancel. Standard ids are checked first, then custom ids valid for
// the variant. For example, id 1001 under ok_cancel_custom("Update now", "Later") yields custom
// "Later", while id 1004 under ok_custom falls through to cancel.
DialogResult dialog_result_from(const platform::OsResult<int>& answer,
                                const DialogButtons& buttons) {
  using Kind = DialogResult::Kind;
  using Variant = DialogButtons::Variant;
  if (answer.has_error()) return {Kind::cancel, {}};
  const int id = answer.value();
  switch (id) {
    case platform::DIALOG_ID_OK:
      return {Kind::ok, {}};
    case platform::DIALOG_ID_CANCEL:
      return {Kind::cancel, {}};
    case platform::DIALOG_ID_YES:
      return {Kind::yes, {}};
    case platform::DIALOG_ID_NO:
      return {Kind::no, {}};
    default:
      break;
  }
  switch (buttons.variant()) {
    case Variant::ok_custom:
      if (id == CUSTOM_BUTTON_FIRST) return {Kind::custom, buttons.first()};
      break;
    case Variant::ok_cancel_custom:
      if (id == CUSTOM_BUTTON_FIRST) return {Kind::custom, buttons.first()};
      if (id == CUSTOM_BUTTON_DECLINE) return {Kind::custom, buttons.second()};
      break;
    case Variant::yes_no_cancel_custom:
      if (id == CUSTOM_BUTTON_YES) return {Kind::custom, buttons.first()};
      if (id == CUSTOM_BUTTON_NO) return {Kind::custom, buttons.second()};
      if (id == CUSTOM_BUTTON_DECLINE) return {Kind::custom, buttons.third()};
      break;
    default:
      break;
  }
  return {Kind::cancel, {}};
}

// Standard variants have no label, so dialog_accepted then accepts only ok and yes.
std::optional<std::string> accept_label(const DialogButtons& buttons) {
  using Variant = DialogButtons::Variant;
  switch (buttons.variant()) {
    case Variant::ok_custom:
    case Variant::ok_cancel_custom:
    case Variant::yes_no_cancel_custom:
      return buttons.first();
    default:
      return std::nullopt;
  }
}

bool dialog_accepted(DialogResult result, const DialogButtons& buttons,
                     const std::optional<std::string>& label) {
  using Kind = DialogResult::Kind;
  using Variant = DialogButtons::Variant;
  // With custom buttons a standard answer stands for the matching button.
  const Variant variant = buttons.variant();
  // Standard answers under custom variants are rewritten to the matching custom text. For example,
  // cancel under ok_cancel_custom("Update now", "Later") becomes custom "Later", and yes under
  // yes_no_cancel_custom becomes its first text.
  if (result.kind == Kind::ok &&
      (variant == Variant::ok_custom || variant == Variant::ok_cancel_custom)) {
    result = {Kind::custom, buttons.first()};
  } else if (result.kind == Kind::cancel && variant == Variant::ok_cancel_custom) {
    result = {Kind::custom, buttons.second()};
  } else if (result.kind == Kind::cancel && variant == Variant::yes_no_cancel_custom) {
    result = {Kind::custom, buttons.third()};
  } else if (result.kind == Kind::yes && variant == Variant::yes_no_cancel_custom) {
    result = {Kind::custom, buttons.first()};
  } else if (result.kind == Kind::no && variant == Variant::yes_no_cancel_custom) {
    result = {Kind::custom, buttons.second()};
  }
  switch (result.kind) {
    case Kind::ok:
    case Kind::yes:
      return true;
    case Kind::custom:
      // With a label, the pressed text must equal it: "Update now" gives true and "Later" gives
      // false. Without a label, only the text "Ok" counts.
      return label ? result.text == *label : result.text == "Ok";
    default:
      return false;
  }
}

namespace {

// Gives "not accepted" when the job that carries it is dropped unrun (the
// event loop has ended) or its waiter thread goes without answering.
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<DialogAnswer> answer) : answer_(std::move(answer)) {}
  AnswerSender(AnswerSender&&) = default;
  AnswerSender& operator=(AnswerSender&&) = default;
  // If send never ran, for example because the job or waiter thread was destroyed first, the
  // destructor gives false. A moved-from sender holds null and gives nothing.
  ~AnswerSender() {
    if (answer_) answer_->give(false);
  }
  // Resetting after give means the destructor will not answer a second time.
  void send(bool accepted) {
    answer_->give(accepted);
    answer_.reset();
  }

 private:
  std::shared_ptr<DialogAnswer> answer_;
};

}  // namespace

bool show_dialog_and_wait(MessageDialogRequest request) {
  // 1. The one-shot channel: the sending end travels with the job. A job
  //    dropped unrun gives "not accepted"; so does the end of the event loop
  //    while the dialog is open (the service ends every open wait then).
  const DialogState* state = request.app.try_state<DialogState>();
  std::shared_ptr<DialogAnswer> answer =
      state != nullptr && state->waits ? state->waits->begin() : std::make_shared<DialogAnswer>();
  // Whichever owner of the shared sender is destroyed last without send having run gives false
  // through the destructor.
  auto sender = std::make_shared<AnswerSender>(answer);
  // 2. The accepting text.
  std::optional<std::string> label = accept_label(request.buttons);
  // 3. Post the job.
  std::optional<framework::AppContext> poster(std::move(request.app));
  framework::AsyncRuntime* runtime = framework::existing_async_runtime(*poster);
  {
    // The job captures a copy of the app because request.app has already been moved into poster.
    framework::AppContext app = *poster;
    auto job = [request = std::move(request), sender = std::move(sender), label, app]() mutable {
      // On the event-loop thread: convert, start the two threads, return.
      platform::TaskDialogConfig config = task_dialog_config(request);
      // The promise is shared so the showing thread can own it, while its future moves to the
      // waiter thread.
      auto slot = std::make_shared<std::promise<DialogResult>>();
      std::future<DialogResult> handle = slot->get_future();
      // This thread blocks inside show_task_dialog until the user answers. Detaching both threads
      // lets the job return without blocking the event loop.
      std::thread([app, config = std::move(config), slot, buttons = request.buttons]() {
        slot->set_value(dialog_result_from(app.platform().show_task_dialog(config), buttons));
      }).detach();
      // The waiter thread blocks on the future and then hands the accepted flag to the sender.
      std::thread([handle = std::move(handle), sender = std::move(sender), label,
                   buttons = std::move(request.buttons)]() mutable {
        sender->send(dialog_accepted(handle.get(), buttons, label));
      }).detach();
    };
    (void)framework::post_to_event_loop(app, std::move(job));
  }
  // 4. The clone used for posting is released; the runtime (when the caller
  //    is one of its workers) counts the wait as parked.
  poster.reset();
  std::optional<framework::RuntimeParkScope> parked;
  // The park scope exists only when a runtime was found. It lives until the function returns,
  // which is after wait has finished.
  if (runtime != nullptr) parked.emplace(*runtime);
  // 5. Wait for the answer.
  return answer->wait();
}

}  // namespace corvelle::services
