// The reply store: answers too large to hand to a page inline wait here until
// the page fetches them with the reply-store command
// "plugin:__SHELL_CHANNEL__|fetch" (fetch_channel_data).
//
// One store per application, behind a lock; an entry is removed when it is
// fetched, and one that is never fetched stays until the shell ends. Reply
// ids come from one process-wide counter that starts at 0 and is incremented
// atomically for every stored reply.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app_context.h"
#include "framework/ipc.h"
#include "framework/service.h"

namespace corvelle::bridge {

// The plugin name and the one command of the reply store.
inline constexpr std::string_view CHANNEL_PLUGIN_NAME = "__SHELL_CHANNEL__";
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "fetch";
// The whole command text, as pages send it.
inline constexpr std::string_view FETCH_CHANNEL_DATA_COMMAND = "plugin:__SHELL_CHANNEL__|fetch";
// The request header that names the reply to fetch.
inline constexpr std::string_view CHANNEL_ID_HEADER = "Shell-Channel-Id";

// A stored reply body: JSON text or raw bytes.
using StoredReply = std::variant<framework::IpcReply::JsonText, framework::IpcReply::Bytes>;

class ReplyStore {
 public:
  // Stores `reply` under the next reply id and returns the id.
  [[nodiscard]] std::uint32_t store(StoredReply reply);
  // Removes and returns the entry with this id, if any.
  [[nodiscard]] std::optional<StoredReply> take(std::uint32_t id);
  [[nodiscard]] std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, StoredReply> entries_;
};

// The next id of the process-wide reply-id counter.
[[nodiscard]] std::uint32_t next_reply_id();

// The application's reply store, made on first use.
[[nodiscard]] ReplyStore& reply_store(const framework::AppContext& app);

// The reply-store command: reads the "Shell-Channel-Id" header (missing, not
// visible ASCII or not a decimal unsigned 32-bit number: "missing channel id
// header"), removes that entry ("data not found" when there is none) and
// answers with the stored body.
[[nodiscard]] framework::IpcReply fetch_channel_data(ReplyStore& store,
                                                     const framework::IpcRequest& request);

// The reply store as the dispatcher finds it: a plugin named
// "__SHELL_CHANNEL__" whose only command is "fetch".
class ChannelService final : public framework::Service {
 public:
  framework::CommandOutcome handle_command(const framework::WebWindow& window,
                                           framework::IpcRequest& request,
                                           framework::IpcResponder& responder) override;
};

// The bridge's own plugins, looked up after the registered services.
[[nodiscard]] framework::Service* find_bridge_plugin(std::string_view name);

}  // namespace corvelle::bridge
