// A deep link on the real command line of a first start: a second process
// of this test program, started with CreateProcessW, reads its own command
// line through the layer (GetCommandLineW, CommandLineToArgvW) and sets up
// the deep-link service on it. An argument holding an unpaired surrogate is
// not text: its text has U+FFFD in its place, it is marked as converted with
// loss, and the service takes no link from it; handed over to a running
// shell by a second launch, it is refused by the same rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/app.h"
#include "platform/win32/win32_platform.h"
#include "services/deep_link.h"
#include "services/single_instance.h"
#include "shell/deep_links.h"
#include "win32_test_support.h"

namespace corvelle::platform::win32 {
namespace {

using testing::unique_name;

// Starts the deep-link role with `arguments` (the command-line text after
// the program path) and answers the lines it wrote.
std::vector<std::string> deep_link_child(const std::wstring& arguments) {
  auto platform = create_win32_platform(Win32PlatformSettings{});
  auto temp = platform->temp_folder();
  EXPECT_FALSE(temp.has_error());
  if (temp.has_error()) return {};
  const std::filesystem::path out = temp.value() / (unique_name("deep-link") + ".txt");
  SetEnvironmentVariableW(testing::CHILD_OUTPUT_VARIABLE, out.c_str());
  auto child = testing::start_child("deep-link", arguments);
  SetEnvironmentVariableW(testing::CHILD_OUTPUT_VARIABLE, nullptr);
  EXPECT_NE(child, nullptr);
  if (child == nullptr) return {};
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(out, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::filesystem::remove(out);
  // The program path comes first; the test looks at what follows it.
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines.front(), "exact " + narrow(testing::self_path()));
    lines.erase(lines.begin());
  }
  return lines;
}

TEST(Win32DeepLinkCommandLine, AnArgumentWithAnUnpairedSurrogateIsNoDeepLink) {
  struct Case {
    const char* name;
    std::wstring arguments;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a link", L"corvelle://cases/42", {"exact corvelle://cases/42", "links: corvelle://cases/42"}},
      {"a link with non-ASCII text", L"corvelle://cases/caf\u00e9",
       {"exact corvelle://cases/caf\xc3\xa9", "links: corvelle://cases/caf%C3%A9"}},
      {"a lone high surrogate", L"corvelle://cases/4\xD800",
       {"lossy corvelle://cases/4\xef\xbf\xbd", "links: (none)"}},
      {"a lone low surrogate", L"\"corvelle://cases/\xDC00 x\"",
       {"lossy corvelle://cases/\xef\xbf\xbd x", "links: (none)"}},
      // A pair is text: the link is taken.
      {"a surrogate pair", L"corvelle://cases/\xD83D\xDE00",
       {"exact corvelle://cases/\xf0\x9f\x98\x80", "links: corvelle://cases/%F0%9F%98%80"}},
      // The replacement character itself is text.
      {"U+FFFD given as such", L"corvelle://cases/4\xFFFD",
       {"exact corvelle://cases/4\xef\xbf\xbd", "links: corvelle://cases/4%EF%BF%BD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deep_link_child(c.arguments), c.lines);
  }
}

// A running shell (this test: the single-instance and deep-link services
// with the shell's second-instance hook) and a second launch started by
// CreateProcessW: an argument with an unpaired surrogate reaches the hook as
// an argument converted with loss, and no link is taken from it, as at the
// second launch's own start-up.
TEST(Win32DeepLinkCommandLine, AHandedOverArgumentWithAnUnpairedSurrogateIsNoDeepLink) {
  std::shared_ptr<Platform> platform = create_win32_platform(Win32PlatformSettings{});
  std::vector<services::SecondInstanceInfo> received;
  framework::AppBuilder builder = framework::AppBuilder::with_defaults();
  builder.register_plugin(std::string(services::SINGLE_INSTANCE_SERVICE_NAME),
                          std::make_shared<services::SingleInstanceService>(
                              [&received](const framework::AppContext& app, services::SecondInstanceInfo info) {
                                received.push_back(info);
                                shell::handle_second_instance(app, std::move(info));
                              }));
  builder.register_plugin(std::string(services::DEEP_LINK_SERVICE_NAME), std::make_shared<services::DeepLinkService>());
  framework::FrameworkSettings settings;
  settings.plugin_settings[std::string(services::DEEP_LINK_SERVICE_NAME)] =
      nlohmann::json::parse(R"({"desktop":{"schemes":["corvelle"]}})");
  auto app = framework::build_app_with_settings(std::move(builder), std::move(settings), nullptr, platform);
  ASSERT_FALSE(app.has_error());
  const auto links = [&] {
    auto current = services::deep_link_state(app.value().context()).current_deep_links();
    std::vector<std::string> texts;
    for (const auto& link : current ? *current : std::vector<framework::ParsedUrl>{}) texts.push_back(link.serialize());
    return texts;
  };
  const auto second_launch = [&](const std::wstring& arguments) {
    auto child = testing::start_child("hand-over", arguments);
    EXPECT_NE(child, nullptr);
    if (child == nullptr) return -1;
    int code = -1;
    EXPECT_TRUE(testing::run_loop_until(*platform, [&] {
      if (child->running()) return false;
      code = child->wait();
      return true;
    }));
    return code;
  };

  EXPECT_EQ(second_launch(L"corvelle://cases/4\xD800"), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args.at(1), "corvelle://cases/4\xef\xbf\xbd");
  EXPECT_EQ(received[0].lossy_args, std::vector<std::size_t>{1});
  EXPECT_EQ(links(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvelle::platform::win32
