#include "services/single_instance.h"

#include <algorithm>

#include "config/built_in_context.h"
#include "framework/app.h"
#include "support/trace.h"
#include "support/utf8.h"

namespace corvelle::services {

SingleInstanceNames single_instance_names(std::string_view bundle_identifier) {
  return SingleInstanceNames{
      format_text("{}-sim", bundle_identifier),
      format_text("{}-sic", bundle_identifier),
      format_text("{}-siw", bundle_identifier),
  };
}

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
// Never part of UTF-8: what an argument converted with loss is sent with.
constexpr char NOT_UTF8 = '\xFF';

std::string lossy_argument_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(REPLACEMENT_CHARACTER)) {
      bytes.push_back(NOT_UTF8);
      i += REPLACEMENT_CHARACTER.size();
    } else {
      bytes.push_back(text[i++]);
    }
  }
  return bytes;
}

SecondInstanceMessage message_of(const std::optional<std::string>& cwd, const std::string& joined) {
  const std::string directory = cwd && utf8::is_valid(*cwd) ? *cwd : std::string();
  // Joined as bytes: a lossy argument's FF bytes must reach the receiver.
  const std::string text = directory + SECOND_INSTANCE_SEPARATOR + joined;

  SecondInstanceMessage message;
  message.data_id = SECOND_INSTANCE_DATA_ID;
  message.bytes.assign(text.begin(), text.end());
  message.bytes.push_back(0);
  return message;
}

}  // namespace

SecondInstanceMessage encode_second_instance_message(const std::optional<std::string>& cwd,
                                                     const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined.push_back(SECOND_INSTANCE_SEPARATOR);
    joined += utf8::to_valid(args[i]);
  }
  return message_of(cwd, joined);
}

SecondInstanceMessage encode_second_instance_message(
    const std::optional<std::string>& cwd, const std::vector<platform::CommandLineArgument>& command_line) {
  std::string joined;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    if (i > 0) joined.push_back(SECOND_INSTANCE_SEPARATOR);
    const platform::CommandLineArgument& argument = command_line[i];
    joined += argument.conversion == platform::ArgumentConversion::lossy ? lossy_argument_bytes(argument.text)
                                                                         : utf8::to_valid(argument.text);
  }
  return message_of(cwd, joined);
}

std::vector<platform::CommandLineArgument> SecondInstanceInfo::command_line() const {
  std::vector<platform::CommandLineArgument> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool lossy = std::find(lossy_args.begin(), lossy_args.end(), i) != lossy_args.end();
    out.push_back(platform::CommandLineArgument{
        args[i], lossy ? platform::ArgumentConversion::lossy : platform::ArgumentConversion::exact});
  }
  return out;
}

namespace {

// Up to the first NUL. The sender's size is not trusted beyond the bytes that
// arrived: without a NUL the text ends with them.
std::string_view bytes_before_nul(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::size_t>(end - bytes.begin()));
}

}  // namespace

std::string second_instance_text(std::span<const std::uint8_t> bytes) {
  return utf8::to_valid(bytes_before_nul(bytes));
}

std::optional<SecondInstanceInfo> decode_second_instance_message(
    std::uint64_t data_id, std::span<const std::uint8_t> bytes) {
  if (data_id != SECOND_INSTANCE_DATA_ID) return std::nullopt;
  // Split before the replacement: "|" is ASCII, never part of an ill-formed
  // sequence, so each piece's text is what the whole text's would be, and a
  // piece that was not UTF-8 is known as such.
  const std::string_view raw = bytes_before_nul(bytes);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = raw.find(SECOND_INSTANCE_SEPARATOR, start);
    if (bar == std::string_view::npos) {
      pieces.push_back(raw.substr(start));
      break;
    }
    pieces.push_back(raw.substr(start, bar - start));
    start = bar + 1;
  }

  SecondInstanceInfo info;
  info.cwd = utf8::to_valid(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (!utf8::is_valid(pieces[i])) info.lossy_args.push_back(info.args.size());
    info.args.push_back(utf8::to_valid(pieces[i]));
  }
  return info;
}

std::intptr_t handle_copy_data(const framework::AppContext& app, const SecondInstanceHook& hook,
                               std::uint64_t data_id, std::span<const std::uint8_t> bytes) {
  auto info = decode_second_instance_message(data_id, bytes);
  if (info && hook) hook(app, std::move(*info));
  return COPY_DATA_ANSWER;
}

namespace {

// What the message window keeps: the application and the hook it calls. The
// window is the application's own state, so it holds the application weakly
// (a strong handle would keep the application alive for ever).
struct MessageWindowRecord {
  std::weak_ptr<framework::AppShared> app;
  SecondInstanceHook hook;
};

std::string bundle_identifier_of(const framework::AppContext& app) {
  if (app.has_config()) return app.config().app_settings.identity.identifier;
  return std::string(BUNDLE_IDENTIFIER);
}

}  // namespace

framework::FrameworkResult<void> SingleInstanceService::setup(const framework::AppContext& app,
                                                              const nlohmann::json* /*settings*/) {
  platform::Platform& platform = app.platform();
  const SingleInstanceNames names = single_instance_names(bundle_identifier_of(app));

  auto created = platform.create_named_mutex(names.mutex);
  if (created.ok() && created.value().creation == platform::MutexCreation::already_existed) {
    // Another shell holds the name.
    if (auto running = platform.find_message_window(names.window_class, names.window_title)) {
      auto cwd = platform.current_directory();
      const SecondInstanceMessage message = encode_second_instance_message(
          cwd.ok() ? std::optional<std::string>(cwd.value()) : std::nullopt, platform.command_line());
      // Returns once the running shell has handled it; whatever it answered,
      // this launch is over.
      (void)platform.send_copy_data(*running, message.data_id, message.bytes);
      framework::release_resources_before_exit(app);
      framework::exit_process(app, 0);
    }
    // The other shell has no message window yet: run on alone.
    unregistered_mutex_ = std::move(created).value().mutex;
    hook_ = nullptr;
    role_ = InstanceRole::independent;
    return Ok{};
  }

  // The first instance (also when the mutex could not be made at all).
  if (created.ok() && created.value().mutex) {
    (void)app.manage(SingleInstanceMutex{std::move(created).value().mutex});
  }
  auto record = std::make_shared<MessageWindowRecord>(
      MessageWindowRecord{app.shared_ptr(), hook_});
  auto window = platform.create_message_window(
      names.window_class, names.window_title,
      [record](std::uint64_t data_id, std::span<const std::uint8_t> bytes) {
        auto shared = record->app.lock();
        if (!shared) return COPY_DATA_ANSWER;
        return handle_copy_data(framework::AppContext(std::move(shared)), record->hook, data_id, bytes);
      });
  // A window that cannot be made leaves later launches without one to find:
  // they run as shells of their own.
  if (window.ok()) (void)app.manage(SingleInstanceWindow{std::move(window).value()});
  role_ = InstanceRole::first;
  return Ok{};
}

void SingleInstanceService::on_run_event(const framework::AppContext& app,
                                         const framework::RunEvent& event) {
  if (event.kind != framework::RunEventKind::exit) return;
  if (auto* mutex = app.try_state<SingleInstanceMutex>()) mutex->handle.reset();
  // Destroying the window also frees its record (the application handle and
  // the hook).
  if (auto* window = app.try_state<SingleInstanceWindow>()) window->handle.reset();
}

}  // namespace corvelle::services
