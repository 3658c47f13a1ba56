/*
 * Keeps reply bodies per application in a locked map, under ids from a process-wide atomic
 * counter, and serves them to pages as a one-command plugin. store assigns the id and inserts the
 * body. fetch_channel_data reads the id from a request header and takes the entry out, so each
 * reply can be fetched at most once. ChannelService finds the store through the window's
 * application, and find_bridge_plugin hands out one shared instance of it.
 */
#include "bridge/reply_store.h"

#include <atomic>

#include "bridge/http_text.h"

namespace corvelle::bridge {

namespace {

std::atomic<std::uint32_t> reply_id_counter{0};

// The application's store in its state map (a store is not movable).
struct ReplyStoreState {
  std::shared_ptr<ReplyStore> store;
};

}  // namespace

// Relaxed order suffices, since only each value's uniqueness matters; the unsigned counter wraps
// to 0 after 2^32 ids.
std::uint32_t next_reply_id() { return reply_id_counter.fetch_add(1, std::memory_order_relaxed); }

std::uint32_t ReplyStore::store(StoredReply reply) {
  std::uint32_t id = next_reply_id();
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::move(reply));
  return id;
}

std::optional<StoredReply> ReplyStore::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  StoredReply reply = std::move(found->second);
  entries_.erase(found);
  return reply;
}

std::size_t ReplyStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ReplyStore& reply_store(const framework::AppContext& app) {
  if (auto* state = app.try_state<ReplyStoreState>()) return *state->store;
  // Two first users may race here; manage() keeps the first store.
  (void)app.manage(ReplyStoreState{std::make_shared<ReplyStore>()});
  return *app.state<ReplyStoreState>().store;
}

framework::IpcReply fetch_channel_data(ReplyStore& store, const framework::IpcRequest& request) {
  const std::string* header = find_header(request.headers, CHANNEL_ID_HEADER);
  std::optional<std::uint32_t> id;
  // Any failing check leaves the id empty, so absent, non-visible and non-decimal headers share
  // one error. Example: header "7" with entry 7 present answers that body and removes entry 7.
  if (header != nullptr && is_visible_ascii(*header)) id = parse_decimal_u32(*header);
  if (!id) return framework::IpcReply::failure("missing channel id header");
  auto stored = store.take(*id);
  if (!stored) return framework::IpcReply::failure("data not found");
  if (auto* json = std::get_if<framework::IpcReply::JsonText>(&*stored)) {
    return framework::IpcReply::json_text(std::move(json->text));
  }
  return framework::IpcReply::bytes(std::move(std::get<framework::IpcReply::Bytes>(*stored).bytes));
}

framework::CommandOutcome ChannelService::handle_command(const framework::WebWindow& window,
                                                         framework::IpcRequest& request,
                                                         framework::IpcResponder& responder) {
  if (request.cmd != CHANNEL_FETCH_COMMAND) return framework::CommandOutcome::not_provided;
  framework::IpcResponder respond = std::move(responder);
  respond(fetch_channel_data(reply_store(window.app()), request));
  return framework::CommandOutcome::handled;
}

framework::Service* find_bridge_plugin(std::string_view name) {
  // One stateless instance serves every application, because the store is looked up per command.
  static ChannelService channel;
  if (name == CHANNEL_PLUGIN_NAME) return &channel;
  return nullptr;
}

}  // namespace corvelle::bridge
