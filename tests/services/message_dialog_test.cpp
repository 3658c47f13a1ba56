// The message-dialog service: the task-dialog configuration, the mapping of
// answers, acceptance, and show_dialog_and_wait on the fake platform layer.
#include "services/message_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "framework/app.h"
#include "framework/runtime.h"
#include "platform/fake/fake_platform.h"
#include "test_support/app_loop_thread.h"

namespace corvelle::services {
namespace {

using namespace std::chrono_literals;
using platform::OsResult;
using Kind = DialogResult::Kind;

// Default settings and a hand-made DialogState: the request's title comes from the state, not from
// the settings.
TEST(TaskDialogConfig, FlagsIconsTextsAndButtons) {
  auto fake = std::make_shared<platform::fake::FakePlatform>();
  framework::FrameworkSettings settings;
  auto app = framework::build_app_with_settings(framework::AppBuilder::with_defaults(), settings,
                                                nullptr, fake);
  ASSERT_TRUE(app.ok());
  DialogState state{"Corvelle"};
  // A new request is an info dialog with only OK, no parent, and the given text as content.
  auto request = new_message_dialog(app.value().context(), state, "Hello");
  EXPECT_EQ(request.title, "Corvelle");
  EXPECT_EQ(request.kind, DialogKind::info);
  EXPECT_EQ(request.buttons, DialogButtons::ok());
  EXPECT_EQ(request.parent, std::nullopt);

  auto config = task_dialog_config(request);
  // The raw values are pinned as numbers, so any change in how task_dialog_config maps the request
  // shows up here.
  EXPECT_EQ(config.flags, 16777224u);
  EXPECT_EQ(config.window_title, "Corvelle");
  EXPECT_EQ(config.content, "Hello");
  EXPECT_EQ(config.main_instruction, std::nullopt);
  EXPECT_EQ(config.main_icon, platform::TaskDialogIcon::information);
  // The cast checks the number handed to the platform, not only the enum's name.
  EXPECT_EQ(static_cast<int>(config.main_icon), 65533);
  EXPECT_EQ(config.common_buttons, 1u);
  EXPECT_TRUE(config.buttons.empty());
  EXPECT_EQ(config.default_button, 0);
  EXPECT_EQ(config.width, 0u);
  EXPECT_EQ(config.parent, std::nullopt);

  // The setters change the request in place, and the config is rebuilt from it on each call.
  set_dialog_kind(request, DialogKind::warning);
  EXPECT_EQ(static_cast<int>(task_dialog_config(request).main_icon), 65535);
  set_dialog_kind(request, DialogKind::error);
  EXPECT_EQ(static_cast<int>(task_dialog_config(request).main_icon), 65534);
  set_dialog_title(request, "Update available");
  EXPECT_EQ(task_dialog_config(request).window_title, "Update available");

  struct Case {
    DialogButtons buttons;
    std::uint32_t common;
    std::vector<platform::TaskDialogButton> custom;
  };
  // Standard sets map to common_buttons only; custom sets leave common_buttons at 0 and list their
  // own ids and labels, with the cancel label of yes_no_cancel_custom getting 1001, the same id as
  // the second label of ok_cancel_custom.
  const Case cases[] = {
      {DialogButtons::ok(), 1, {}},
      {DialogButtons::ok_cancel(), 9, {}},
      {DialogButtons::yes_no(), 6, {}},
      {DialogButtons::yes_no_cancel(), 14, {}},
      {DialogButtons::ok_custom("Fine"), 0, {{1000, "Fine"}}},
      {DialogButtons::ok_cancel_custom("Update now", "Later"),
       0,
       {{1000, "Update now"}, {1001, "Later"}}},
      {DialogButtons::yes_no_cancel_custom("Y", "N", "C"),
       0,
       {{1004, "Y"}, {1008, "N"}, {1001, "C"}}},
  };
  // One request is reused; each set_dialog_buttons replaces the previous buttons entirely.
  for (const Case& c : cases) {
    set_dialog_buttons(request, c.buttons);
    const auto with_buttons = task_dialog_config(request);
    EXPECT_EQ(with_buttons.common_buttons, c.common);
    EXPECT_EQ(with_buttons.buttons, c.custom);
  }
}

TEST(DialogResults, AnswersAndAcceptance) {
  const auto update = DialogButtons::ok_cancel_custom("Update now", "Later");
  // accept_label gives the first custom label; for a standard set such as yes_no below it is
  // nullopt.
  const auto label = accept_label(update);
  ASSERT_EQ(label, "Update now");
  // Chains the steps: map the raw answer to a result, then decide acceptance from the buttons and
  // their accept label.
  const auto accepts = [&](const DialogButtons& buttons, OsResult<int> answer) {
    return dialog_accepted(dialog_result_from(answer, buttons), buttons, accept_label(buttons));
  };
  // "Update now" (also by Enter: the first button), "Later", Esc / Alt+F4 /
  // the close box (cancel), an unknown id, a failed dialog.
  EXPECT_TRUE(accepts(update, 1000));
  EXPECT_FALSE(accepts(update, 1001));
  EXPECT_FALSE(accepts(update, platform::DIALOG_ID_CANCEL));
  // An id that no button has, and a failed dialog, both come out as not accepted.
  EXPECT_FALSE(accepts(update, 4711));
  EXPECT_FALSE(accepts(update, make_error(platform::os_error(5))));
  EXPECT_TRUE(accepts(update, platform::DIALOG_ID_OK));  // stands for the first button

  EXPECT_TRUE(accepts(DialogButtons::ok(), platform::DIALOG_ID_OK));
  EXPECT_FALSE(accepts(DialogButtons::ok(), platform::DIALOG_ID_CANCEL));
  EXPECT_TRUE(accepts(DialogButtons::yes_no(), platform::DIALOG_ID_YES));
  EXPECT_FALSE(accepts(DialogButtons::yes_no(), platform::DIALOG_ID_NO));
  EXPECT_TRUE(accepts(DialogButtons::ok_custom("Sure"), 1000));
  EXPECT_FALSE(accepts(DialogButtons::ok_custom("Sure"), platform::DIALOG_ID_CANCEL));
  const auto three = DialogButtons::yes_no_cancel_custom("Y", "N", "C");
  EXPECT_TRUE(accepts(three, 1004));
  EXPECT_TRUE(accepts(three, platform::DIALOG_ID_YES));
  EXPECT_FALSE(accepts(three, 1008));
  EXPECT_FALSE(accepts(three, 1001));

  // The mapping depends on the buttons: 1001 and 1008 are custom labels in this set, while 1004
  // with the update set and 1000 with plain OK are ids those sets lack and fall to cancel; 7 gives
  // no even for a set without a No button.
  EXPECT_EQ(dialog_result_from(1001, three), (DialogResult{Kind::custom, "C"}));
  EXPECT_EQ(dialog_result_from(1008, three), (DialogResult{Kind::custom, "N"}));
  EXPECT_EQ(dialog_result_from(1004, update), (DialogResult{Kind::cancel, ""}));
  EXPECT_EQ(dialog_result_from(1000, DialogButtons::ok()), (DialogResult{Kind::cancel, ""}));
  EXPECT_EQ(dialog_result_from(7, update), (DialogResult{Kind::no, ""}));
  // Without an accept label only the text "Ok" accepts a custom answer.
  EXPECT_TRUE(dialog_accepted({Kind::custom, "Ok"}, DialogButtons::ok(), std::nullopt));
  // The comparison is case-sensitive.
  EXPECT_FALSE(dialog_accepted({Kind::custom, "OK"}, DialogButtons::ok(), std::nullopt));
  EXPECT_EQ(accept_label(DialogButtons::yes_no()), std::nullopt);
}

// An application with the dialog service on the fake layer, its event loop on
// a thread of the test.
class DialogServiceTest : public ::testing::Test {
 protected:
  // The service is registered and the product name set, so dialogs take "Corvelle" as their title
  // by default.
  void SetUp() override {
    auto builder = framework::AppBuilder::with_defaults();
    builder.register_plugin(std::string(DIALOG_SERVICE_NAME), std::make_shared<DialogService>());
    framework::FrameworkSettings settings;
    settings.product_name = "Corvelle";
    auto built = framework::build_app_with_settings(std::move(builder), settings, nullptr, fake);
    ASSERT_TRUE(built.ok());
    app.emplace(std::move(built).value());
    // Runs the application's event loop on a test thread; TearDown ends it.
    loop.start(*app, *fake);
  }
  void TearDown() override { loop.end(); }

  // show_dialog_and_wait blocks until there is an answer, so it runs on its own thread; message
  // and buttons are copied in, and mutable lets buttons be moved.
  std::future<bool> show_async(std::string message, DialogButtons buttons) {
    return std::async(std::launch::async, [this, message, buttons]() mutable {
      auto request = new_message_dialog(app->context(), find_dialog_state(app->context()), message);
      set_dialog_buttons(request, std::move(buttons));
      return show_dialog_and_wait(std::move(request));
    });
  }

  std::shared_ptr<platform::fake::FakePlatform> fake =
      std::make_shared<platform::fake::FakePlatform>();
  std::optional<framework::App> app;
  test_support::AppLoopThread loop;
};

TEST_F(DialogServiceTest, AnswerComesBackAndTheEventLoopStaysFree) {
  auto answer = show_async("Update?", DialogButtons::ok_cancel_custom("Update now", "Later"));
  // Blocks until the fake has recorded one open dialog, so the checks below see it.
  fake->wait_for_dialogs(1);
  // The dialog is open; the event loop still runs jobs.
  bool ran = false;
  EXPECT_TRUE(fake->run_on_loop([&] { ran = true; }));
  EXPECT_TRUE(ran);
  // The waiting thread has no answer yet.
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  const auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].config.window_title, "Corvelle");  // the product name by default
  EXPECT_EQ(dialogs[0].config.content, "Update?");
  fake->answer_dialog(0, 1000);
  EXPECT_TRUE(answer.get());

  // queue_dialog_answer arms the answer for the next dialog, so get() returns without a manual
  // answer_dialog.
  fake->queue_dialog_answer(1001);
  EXPECT_FALSE(show_async("Again?", DialogButtons::ok_cancel_custom("Update now", "Later")).get());
  fake->queue_dialog_answer(platform::DIALOG_ID_CANCEL);
  EXPECT_FALSE(show_async("Esc", DialogButtons::ok()).get());
  fake->queue_dialog_answer(make_error(platform::os_error(1400)));
  EXPECT_FALSE(show_async("Broken", DialogButtons::ok()).get());
}

TEST_F(DialogServiceTest, TwoDialogsAreAnsweredIndependently) {
  auto first = show_async("first", DialogButtons::ok_cancel_custom("Yes please", "No"));
  auto second = show_async("second", DialogButtons::ok_cancel_custom("Yes please", "No"));
  fake->wait_for_dialogs(2);
  const auto dialogs = fake->dialogs();
  // The two threads may open their dialogs in either order, so the index is found from the
  // content.
  const std::size_t first_index = dialogs[0].config.content == "first" ? 0 : 1;
  // Answers the second dialog first to show that it resolves while the first keeps waiting.
  fake->answer_dialog(1 - first_index, 1001);
  EXPECT_FALSE(second.get());
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  fake->answer_dialog(first_index, 1000);
  EXPECT_TRUE(first.get());
}

TEST_F(DialogServiceTest, TheEndOfTheEventLoopEndsTheOpenWaitsAsNotAccepted) {
  // A dialog asked for by a task of the runtime (as the update flow does)
  // and one by another thread; both stay open while the loop ends.
  std::promise<bool> from_task;
  // The promise lives in this test's scope and is passed by reference, so it outlives the detached
  // task that fills it.
  std::future<bool> task_answer = from_task.get_future();
  framework::spawn_detached(
      app->context(),
      [](framework::AppContext context, std::promise<bool>& out) -> asio::awaitable<void> {
        auto request = new_message_dialog(context, find_dialog_state(context), "Update?");
        set_dialog_buttons(request, DialogButtons::ok_cancel_custom("Update now", "Later"));
        out.set_value(show_dialog_and_wait(std::move(request)));
        co_return;
      }(app->context(), from_task));
  auto other = show_async("Other", DialogButtons::ok());
  fake->wait_for_dialogs(2);

  // The loop ends, and with it the application's run, although nobody has
  // answered: its runtime's worker is not held by the open dialog.
  auto run_ended = std::async(std::launch::async, [this] {
    (void)fake->request_exit(0);
    loop.join();
    app.reset();
  });
  const bool ended = run_ended.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the application's run waits for the open dialogs";
  // Cancels both dialogs so the stuck run can finish and the test can end.
  if (!ended) {
    // Let the stuck run go, so that the test can end.
    fake->answer_dialog(0, platform::DIALOG_ID_CANCEL);
    fake->answer_dialog(1, platform::DIALOG_ID_CANCEL);
  }
  run_ended.get();
  ASSERT_EQ(task_answer.wait_for(10s), std::future_status::ready);
  // The loop's end makes both waits return false, whether the dialog was asked for by a runtime
  // task or by another thread.
  EXPECT_FALSE(task_answer.get());
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(other.get());
  // Answers that come after the end change nothing (and let the dialogs'
  // threads end).
  if (ended) {
    // These late answers have no effect on the results already returned.
    fake->answer_dialog(0, 1000);
    fake->answer_dialog(1, platform::DIALOG_ID_OK);
  }
}

// The loop is ended before the dialog is asked for: the call returns false at once and the fake
// records no dialog.
TEST_F(DialogServiceTest, NoEventLoopMeansNotAccepted) {
  (void)fake->request_exit(0);
  loop.join();
  auto answer = show_async("too late", DialogButtons::ok());
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(fake->dialogs().empty());
}

}  // namespace
}  // namespace corvelle::services
