// The main web view's environment on the fake platform with the real built-in
// configuration: what the setup hook creates the web view with (profile
// folder, engine switches, language), and what configured window settings
// change.
#include <gtest/gtest.h>

#include <string>

#include "config/build_settings.h"
#include "shell/setup_hook.h"
#include "shell/web_view_environment.h"
#include "shell_test_support.h"

namespace corvelle::shell {
namespace {

using shell_testing::ShellAppTest;

const std::string SWITCHES =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";

class WebViewEnvironmentTest : public ShellAppTest {
 protected:
  platform::WebViewOptions created() { return fake->web_view(only_web_view())->options; }
};

TEST_F(WebViewEnvironmentTest, TheProfileIsTheBundleIdentifierInTheLocalApplicationDataFolder) {
  fake->set_known_folder(platform::KnownFolder::local_app_data,
                         std::filesystem::path("/home/ana/.local/share"));
  // The roaming folder is another one and must not be taken.
  fake->set_known_folder(platform::KnownFolder::roaming_app_data,
                         std::filesystem::path("/home/ana/.config"));
  start(setup_app);
  ASSERT_FALSE(std::string(BUNDLE_IDENTIFIER).empty());
  EXPECT_EQ(created().user_data_folder,
            "/home/ana/.local/share/" + std::string(BUNDLE_IDENTIFIER));
}

TEST_F(WebViewEnvironmentTest, AFolderNameThatIsNotTextIsGivenWithAReplacementCharacter) {
  fake->set_known_folder(platform::KnownFolder::local_app_data,
                         std::filesystem::path(std::string("/home/an\xFF" "a/.local/share")));
  start(setup_app);
  EXPECT_EQ(created().user_data_folder,
            "/home/an\xef\xbf\xbd" "a/.local/share/" + std::string(BUNDLE_IDENTIFIER));
}

TEST_F(WebViewEnvironmentTest, NoProfileFolderWhenTheLocalApplicationDataFolderFails) {
  fake->set_known_folder(platform::KnownFolder::local_app_data,
                         make_error(platform::os_error(platform::OS_ERROR_ACCESS_DENIED)));
  fake->set_known_folder(platform::KnownFolder::roaming_app_data,
                         std::filesystem::path("/home/ana/.config"));
  start(setup_app);
  EXPECT_EQ(created().user_data_folder, std::nullopt);
  // The rest of the environment is there all the same.
  EXPECT_EQ(created().browser_arguments, SWITCHES);
}

TEST_F(WebViewEnvironmentTest, TheSwitchesAreTheDefaultListThenAutoplay) {
  start(setup_app);
  EXPECT_EQ(created().browser_arguments, SWITCHES);
  EXPECT_TRUE(created().autoplay_without_gesture);
}

TEST_F(WebViewEnvironmentTest, TheLanguageIsTheUsersDefaultUiLanguage) {
  fake->set_user_default_ui_language("pt-BR");
  start(setup_app);
  EXPECT_EQ(created().language, "pt-BR");

  // Read from the system each time; none leaves the engine's default.
  for (const std::optional<std::string>& system :
       {std::optional<std::string>("fr"), std::optional<std::string>()}) {
    fake->set_user_default_ui_language(system);
    EXPECT_EQ(web_view_environment(context(), platform::WebViewOptions{}).language,
              system.value_or(""));
  }
}

// Window settings that name a data folder or browser arguments of their own
// keep them (configured arguments replace the whole list).
TEST_F(WebViewEnvironmentTest, ConfiguredFolderAndArgumentsWin) {
  fake->set_known_folder(platform::KnownFolder::local_app_data,
                         std::filesystem::path("/home/ana/.local/share"));
  fake->set_user_default_ui_language("de-DE");
  start({});
  platform::WebViewOptions configured;
  configured.user_data_folder = "/srv/profile";
  configured.browser_arguments = "--lang=xx";
  const WebViewEnvironment environment = web_view_environment(context(), configured);
  EXPECT_EQ(environment,
            (WebViewEnvironment{std::string("/srv/profile"), "--lang=xx", "de-DE"}));

  // Without autoplay the switch list has no autoplay switch.
  platform::WebViewOptions quiet;
  quiet.autoplay_without_gesture = false;
  EXPECT_EQ(web_view_environment(context(), quiet),
            (WebViewEnvironment{"/home/ana/.local/share/" + std::string(BUNDLE_IDENTIFIER),
                                "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
                                "de-DE"}));
}

}  // namespace
}  // namespace corvelle::shell
