// The notification service: NotificationData read strictly, the toast
// request and its XML, the application-id rule, and the commands end to end
// on the fake platform (which records the toast XML it is handed).
#include <gtest/gtest.h>

#include "../bridge/bridge_app.h"
#include "bridge/page_scripts.h"
#include "services/notification.h"
#include "services/notification_data.h"
#include "services/toast.h"

namespace corvelle::services {
namespace {

using bridge::testing::app_page;
using bridge::testing::text_of;

// Parses a JSON literal; every literal in these tests is well formed, so parsing never throws
// here.
nlohmann::json j(std::string_view text) { return nlohmann::json::parse(text); }

// Each camelCase member lands in its snake_case field, and the unknown member "unknown" is skipped
// rather than rejected. The second argument, 99, is the id used when "id" is absent, as the empty
// case below shows.
TEST(NotificationData, EveryMemberRead) {
  auto data = read_notification_data(j(R"({
      "id": -7, "channelId": "c", "title": "T", "body": "B", "largeBody": "L", "summary": "S",
      "actionTypeId": "a", "group": "g", "groupSummary": true, "sound": "Mail",
      "inboxLines": ["1", "2"], "icon": "i", "largeIcon": "li", "iconColor": "#fff",
      "attachments": [{"id": "x", "url": "https://h.test/a.png"}], "extra": {"k": [1]},
      "ongoing": true, "autoCancel": true, "silent": true, "unknown": {"ignored": 1},
      "schedule": {"every": {"interval": "twoWeeks", "count": 3, "allowWhileIdle": true}}})"),
                                     99);
  // ASSERT rather than EXPECT, because value() is read on the next line and must not be taken from
  // an error result.
  ASSERT_TRUE(data.ok()) << data.error().message;
  const NotificationData& d = data.value();
  EXPECT_EQ(d.id, -7);
  EXPECT_EQ(d.channel_id, "c");
  EXPECT_EQ(d.title, "T");
  EXPECT_EQ(d.body, "B");
  EXPECT_EQ(d.large_body, "L");
  EXPECT_EQ(d.summary, "S");
  EXPECT_EQ(d.action_type_id, "a");
  EXPECT_EQ(d.group, "g");
  EXPECT_TRUE(d.group_summary);
  EXPECT_EQ(d.sound, "Mail");
  EXPECT_EQ(d.inbox_lines, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(d.icon, "i");
  EXPECT_EQ(d.large_icon, "li");
  EXPECT_EQ(d.icon_color, "#fff");
  ASSERT_EQ(d.attachments.size(), 1U);
  EXPECT_EQ(d.attachments[0].id, "x");
  EXPECT_EQ(d.attachments[0].url.serialize(), "https://h.test/a.png");
  EXPECT_EQ(d.extra.at("k"), j("[1]"));
  EXPECT_TRUE(d.ongoing && d.auto_cancel && d.silent);
  ASSERT_TRUE(d.schedule);
  // std::get throws if the schedule was read into another alternative, and gtest reports that
  // throw as a failure of this test.
  const auto& every = std::get<ScheduleEveryPeriod>(*d.schedule);
  EXPECT_EQ(every.interval, ScheduleEvery::two_weeks);
  EXPECT_EQ(every.count, 3);
  EXPECT_TRUE(every.allow_while_idle);

  // With an empty object, every optional string stays empty, every boolean is false and every list
  // is empty.
  auto empty = read_notification_data(j("{}"), 99);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().id, 99);  // the random id when absent
  EXPECT_FALSE(empty.value().title);
  EXPECT_FALSE(empty.value().group_summary);
  EXPECT_TRUE(empty.value().attachments.empty());

  // An explicit null counts as absent for id, title and schedule. In the next test "silent": null
  // is an error, because boolean members do not accept null.
  auto nulls = read_notification_data(j(R"({"id": null, "title": null, "schedule": null})"), 5);
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls.value().id, 5);
  EXPECT_FALSE(nulls.value().title);

  // The "at" variant needs an RFC 3339 date.
  auto at = read_notification_data(
      j(R"({"schedule": {"at": {"date": "2025-01-02T03:04:05Z", "repeating": true}}})"), 0);
  ASSERT_TRUE(at.ok()) << at.error().message;
  EXPECT_TRUE(std::get<ScheduleAt>(*at.value().schedule).repeating);
  // The "interval" variant nests its calendar fields under a second "interval" key. Fields that
  // are not given, such as year, stay unset.
  auto interval = read_notification_data(
      j(R"({"schedule": {"interval": {"interval": {"hour": 9, "minute": 30, "weekday": 2}}}})"), 0);
  ASSERT_TRUE(interval.ok()) << interval.error().message;
  const auto& repeating = std::get<ScheduleRepeating>(*interval.value().schedule);
  EXPECT_EQ(repeating.interval.hour, 9);
  EXPECT_EQ(repeating.interval.weekday, 2);
  // year is unset because the JSON does not give it.
  EXPECT_FALSE(repeating.interval.year);
}

// Each case must fail, and its message must contain the listed text. A substring check lets a case
// pin only the part that matters. 2147483648 is one past the largest signed 32-bit value, 1.5 is
// not an integer, and hour 256 is one past the unsigned 8-bit range.
TEST(NotificationData, WrongTypesAndBadMembers) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The cases cover a wrong top-level type, each kind of member, both required attachment fields,
  // URL parsing, the rule that a schedule has exactly one member, unknown variant names, the date
  // format and the missing "count" of "every".
  const Case cases[] = {
      {R"([])", "invalid type: array, expected struct NotificationData"},
      {R"({"id": "1"})", "invalid type: string \"1\", expected a signed 32-bit integer"},
      {R"({"id": 2147483648})", "expected a signed 32-bit integer"},
      {R"({"id": 1.5})", "expected a signed 32-bit integer"},
      {R"({"title": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"body": ["x"]})", "invalid type: array, expected a string"},
      {R"({"channelId": true})", "expected a string"},
      {R"({"largeIcon": {}})", "expected a string"},
      {R"({"sound": 1})", "expected a string"},
      {R"({"groupSummary": "yes"})", "expected a boolean"},
      {R"({"silent": null})", "invalid type: null, expected a boolean"},
      {R"({"ongoing": 1})", "expected a boolean"},
      {R"({"inboxLines": "x"})", "expected an array"},
      {R"({"inboxLines": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"attachments": {}})", "expected an array"},
      {R"({"attachments": [{"id": "a"}]})", "missing field `url`"},
      {R"({"attachments": [{"url": "https://h.test/"}]})", "missing field `id`"},
      {R"({"attachments": [{"id": "a", "url": "not a url"}]})", "expected a URL"},
      {R"({"extra": []})", "invalid type: array, expected a map"},
      {R"({"schedule": 5})", "expected a schedule object"},
      {R"({"schedule": {}})", "exactly one of the members"},
      {R"({"schedule": {"later": {}}})", "unknown variant `later`"},
      {R"({"schedule": {"at": {"date": "tomorrow"}}})", "expected an RFC 3339 date-time"},
      {R"({"schedule": {"at": {}}})", "missing field `date`"},
      {R"({"schedule": {"interval": {"interval": {"hour": 256}}}})", "expected an unsigned 8-bit integer"},
      {R"({"schedule": {"interval": {}}})", "missing field `interval`"},
      {R"({"schedule": {"every": {"interval": "fortnight", "count": 1}}})", "unknown variant"},
      {R"({"schedule": {"every": {"interval": "day"}}})", "missing field `count`"},
  };
  for (const Case& c : cases) {
    auto data = read_notification_data(j(c.json), 0);
    ASSERT_TRUE(data.has_error()) << c.json;
    EXPECT_NE(data.error().message.find(c.error), std::string::npos)
        << c.json << " -> " << data.error().message;
  }
}

// The default path is an installed location, which keeps the bundle identifier as the toast
// application id.
ProgramInfo program(std::string path = "C:\\Program Files\\Corvelle\\corvelle.exe") {
  return ProgramInfo{std::move(path), "Corvelle", "test.corvelle.desktop"};
}

// Defaults when only a body is given: the product name becomes the title, the icon is the file
// name of the program path, the app id is the bundle identifier, and duration is short with no
// sound and no image.
TEST(NotifyRequest, DefaultsAndInvalidArguments) {
  auto request = notify_toast_request(j(R"({"options": {"body": "b"}})"), program(), 1);
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request.value().title, "Corvelle");
  EXPECT_EQ(request.value().body, "b");
  EXPECT_EQ(request.value().subtitle, "");
  EXPECT_EQ(request.value().icon, "corvelle.exe");
  EXPECT_EQ(request.value().sound_name, std::nullopt);
  EXPECT_EQ(request.value().app_id, "test.corvelle.desktop");
  EXPECT_EQ(request.value().duration, ToastDuration::short_duration);
  EXPECT_EQ(request.value().image_path, std::nullopt);

  // Five different bodies give this one message: an empty object, a misspelled key, an array,
  // null, and raw bytes. So the raw byte body is not parsed as JSON, even though its bytes are
  // "{}".
  const std::string missing =
      "invalid args `options` for command `notify`: command notify missing required key options";
  for (const framework::IpcBody& body :
       {framework::IpcBody(j("{}")), framework::IpcBody(j(R"({"option": {}})")),
        framework::IpcBody(j("[1]")), framework::IpcBody(j("null")),
        framework::IpcBody(std::vector<std::uint8_t>{'{', '}'})}) {
    auto failed = notify_toast_request(body, program(), 1);
    ASSERT_TRUE(failed.has_error());
    EXPECT_EQ(failed.error(), missing);
  }
  // An error inside options keeps the member's own message behind the command prefix.
  auto wrong = notify_toast_request(j(R"({"options": {"title": 1}})"), program(), 1);
  ASSERT_TRUE(wrong.has_error());
  EXPECT_EQ(wrong.error(),
            "invalid args `options` for command `notify`: invalid type: integer `1`, expected a "
            "string");
  // A non-object value for options fails against the whole struct, not against any one member.
  auto not_object = notify_toast_request(j(R"({"options": "Hello"})"), program(), 1);
  ASSERT_TRUE(not_object.has_error());
  EXPECT_EQ(not_object.error(),
            "invalid args `options` for command `notify`: invalid type: string \"Hello\", "
            "expected struct NotificationData");
}

// Only a program whose folder ends in exactly target\debug or target\release gives nullopt.
// Anything else keeps the bundle identifier: "debugger", a different letter case, forward slashes,
// or the empty path.
TEST(ToastApplicationId, DevelopmentFoldersUsePowerShell) {
  struct Case {
    const char* path;
    bool bundle;
  };
  const Case cases[] = {
      {"C:\\work\\shell\\target\\debug\\corvelle.exe", false},
      {"C:\\work\\shell\\target\\release\\corvelle.exe", false},
      {"C:\\Program Files\\Corvelle\\corvelle.exe", true},
      {"C:\\work\\target\\debugger\\corvelle.exe", true},
      {"C:\\work\\Target\\Debug\\corvelle.exe", true},
      {"C:\\target\\debug", true},  // the folder is C:
      {"/work/shell/target/debug/corvelle", true},
      {"", true},
  };
  // A bundle case expects the identifier back unchanged; every other case expects nullopt.
  for (const Case& c : cases) {
    auto id = toast_application_id(c.path, "test.corvelle.desktop");
    if (c.bundle) {
      EXPECT_EQ(id, "test.corvelle.desktop") << c.path;
    } else {
      EXPECT_EQ(id, std::nullopt) << c.path;
    }
  }
  // The file name is split at either separator. The folder case shown strips the last backslash
  // component.
  EXPECT_EQ(program_file_name("C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(program_file_name("/opt/x/corvelle"), "corvelle");
  EXPECT_EQ(program_folder_text("C:\\a\\b.exe"), "C:\\a");
}

// The title and body have all five XML special characters escaped. Text id 2 is written even when
// empty.
TEST(ToastXml, TheDocument) {
  ToastRequest request;
  request.title = "Hearing <b>moved</b>";
  request.body = "Case 42 & \"co\" 'now'";
  request.sound_name = "Reminder";
  // The version triple picks the template. Among the versions shown, 6.x gives ToastText04, and
  // 7.0 and 10.0 give ToastGeneric.
  EXPECT_EQ(toast_xml(request, {10, 0, 19045}),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text id=\"1\">Hearing &lt;b&gt;moved&lt;/b&gt;</text><text id=\"2\"></text>"
            "<text id=\"3\">Case 42 &amp; &quot;co&quot; &apos;now&apos;</text></binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Reminder\"/></toast>");
  // The sound is cleared here so that the templates below are checked without an audio element in
  // play.
  request.sound_name.reset();
  std::string older = toast_xml(request, {6, 1, 7601});
  EXPECT_NE(older.find("<binding template=\"ToastText04\">"), std::string::npos) << older;
  EXPECT_EQ(older.find("ToastGeneric"), std::string::npos);
  EXPECT_NE(toast_xml(request, {7, 0, 0}).find("template=\"ToastGeneric\""), std::string::npos);
  EXPECT_EQ(escape_xml("plain text"), "plain text");
}

// Sound names are matched exactly and case-sensitively. "Default" gives no audio element at all,
// while an absent name gives a silent one. Alarm and Call, bare or with suffix 2 to 10, go to the
// Looping family, so "Alarm1", "Alarm11" and "Call0" fall back to silent.
TEST(ToastXml, SoundNames) {
  auto audio = [](std::optional<std::string> name) { return toast_audio_element(name); };
  EXPECT_EQ(audio("Default"), "");
  for (const char* name : {"IM", "Mail", "Reminder", "SMS"}) {
    EXPECT_EQ(audio(name), std::string("<audio src=\"ms-winsoundevent:Notification.") + name + "\"/>");
  }
  for (std::string stem : {"Alarm", "Call"}) {
    // Each stem is tried bare and with the suffixes 2, 3, 9 and 10, the edges and middle of the
    // accepted range.
    for (std::string name : {stem, stem + "2", stem + "3", stem + "9", stem + "10"}) {
      EXPECT_EQ(audio(name), "<audio src=\"ms-winsoundevent:Notification.Looping." + name + "\"/>");
    }
  }
  for (std::optional<std::string> silent :
       {std::optional<std::string>(), std::optional<std::string>("reminder"),
        std::optional<std::string>("Alarm1"), std::optional<std::string>("Alarm11"),
        std::optional<std::string>("Call0"), std::optional<std::string>("default"),
        std::optional<std::string>(""), std::optional<std::string>("Mail ")}) {
    EXPECT_EQ(audio(silent), "<audio silent=\"true\"/>") << silent.value_or("<none>");
  }
}

// Posts to the notify command and returns the response body as text, or "<no answer>" when send
// gives nothing back.
class NotificationServiceTest : public bridge::testing::BridgeAppTest {
 protected:
  std::string notify(const std::string& options) {
    // The options text is spliced into the JSON unescaped, so each caller passes valid JSON.
    auto response = send(post("plugin:notification|notify", "{\"options\":" + options + "}"));
    return response ? text_of(response->body) : "<no answer>";
  }
};

// The page receives null before settle() runs, so the answer does not wait for the display. Only
// after settle() does the fake hold the toast.
TEST_F(NotificationServiceTest, NotifyShowsAToastAndAnswersNull) {
  EXPECT_EQ(notify(R"({"title": "Hello", "body": "World"})"), "null");
  settle();
  auto toasts = fake->toasts();
  ASSERT_EQ(toasts.size(), 1U);
  EXPECT_EQ(toasts[0].app_id, "test.corvelle.desktop");
  // A request without a sound gets the silent audio element, unlike "Default", which gets none.
  EXPECT_EQ(toasts[0].xml,
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">"
            "Hello</text><text id=\"2\"></text><text id=\"3\">World</text></binding></visual>"
            "<audio silent=\"true\"/></toast>");

  // Without a title: the product name; several toasts may be in flight.
  EXPECT_EQ(notify(R"({"body": "b", "sound": "Mail"})"), "null");
  // Both toasts are requested before one settle(), and both are recorded, in request order.
  EXPECT_EQ(notify(R"({"title": "<b>x</b>"})"), "null");
  settle();
  toasts = fake->toasts();
  ASSERT_EQ(toasts.size(), 3U);
  EXPECT_NE(toasts[1].xml.find("<text id=\"1\">Corvelle</text>"), std::string::npos);
  EXPECT_NE(toasts[1].xml.find("Notification.Mail"), std::string::npos);
  EXPECT_NE(toasts[2].xml.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);

  // A failing display changes nothing for the page.
  fake->fail_toasts(platform::OsError{5, "denied"});
  // While failing, the page still gets null. The count of 3 checked at the end shows that the
  // failed toast was not recorded.
  EXPECT_EQ(notify(R"({"title": "t"})"), "null");
  settle();
  fake->fail_toasts(std::nullopt);

  // An argument error comes back as a JSON string body, and no toast is attempted.
  EXPECT_EQ(notify(R"({"title": 3})"),
            "\"invalid args `options` for command `notify`: invalid type: integer `3`, expected a "
            "string\"");
  EXPECT_EQ(fake->toasts().size(), 3U);
}

// A release folder switches the app id to the PowerShell one. An empty options object still shows
// a toast.
TEST_F(NotificationServiceTest, DevelopmentBuildsShowUnderPowerShell) {
  fake->set_executable_path(std::filesystem::path("C:\\src\\corvelle\\target\\release\\corvelle.exe"));
  EXPECT_EQ(notify(R"({})"), "null");
  settle();
  ASSERT_EQ(fake->toasts().size(), 1U);
  EXPECT_EQ(fake->toasts()[0].app_id, POWERSHELL_APP_ID);
}

// A program folder whose name is not Unicode text (an unpaired surrogate on
// Windows, a byte that is not UTF-8 elsewhere) is read through replacement
// characters: the rest of the path still tells a development build.
TEST_F(NotificationServiceTest, AProgramPathThatIsNotTextStillTellsADevelopmentBuild) {
#ifdef _WIN32
  fake->set_executable_path(std::filesystem::path(std::wstring(L"C:\\src\\cor\xD800velle\\target\\release\\corvelle.exe")));
#else
  fake->set_executable_path(std::filesystem::path(std::string("C:\\src\\cor\xFFvelle\\target\\release\\corvelle.exe")));
#endif
  // Only the undecodable folder name is replaced, so target\release is still matched.
  EXPECT_EQ(notify(R"({})"), "null");
  settle();
  ASSERT_EQ(fake->toasts().size(), 1U);
  EXPECT_EQ(fake->toasts()[0].app_id, POWERSHELL_APP_ID);
}

TEST_F(NotificationServiceTest, OlderWindowsGetsTheOlderTemplate) {
  // Version 6.3 is enough to choose the older template end to end.
  fake->set_os_version({6, 3, 9600});
  EXPECT_EQ(notify(R"({"title": "t"})"), "null");
  settle();
  ASSERT_EQ(fake->toasts().size(), 1U);
  EXPECT_NE(fake->toasts()[0].xml.find("ToastText04"), std::string::npos);
}

// A wrong case, a trailing space, or another command name all return not_provided without touching
// the responder. The responder is left callable for another dispatcher and is never invoked.
TEST_F(NotificationServiceTest, CommandNamesAreMatchedExactly) {
  for (const char* name : {"Notify", "notify ", "request-permission", "isPermissionGranted"}) {
    framework::IpcRequest request;
    request.cmd = name;
    bool answered = false;
    framework::IpcResponder responder = [&answered](framework::IpcReply) { answered = true; };
    auto window = framework::find_web_window(context(), "main");
    ASSERT_TRUE(window);
    EXPECT_EQ(dispatch_notification_command(*window, request, responder),
              framework::CommandOutcome::not_provided);
    EXPECT_TRUE(static_cast<bool>(responder)) << "the responder is left untouched";
    EXPECT_FALSE(answered);
  }
}

TEST_F(NotificationServiceTest, ThePageScriptIsTheWindowsOne) {
  NotificationService service;
  // On this fake platform the service supplies the Windows variant of the page script.
  auto script = service.page_script(context());
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, bridge::notification_page_script(bridge::NotificationPlatform::windows));
}

}  // namespace
}  // namespace corvelle::services
