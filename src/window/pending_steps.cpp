/*
 * Subscribes to deep-link events before opening the deep links the app was started with.
 */
#include "window/pending_steps.h"

#include "menu/deep_link_handler.h"

namespace corvelle::window {

void subscribe_deep_links(const framework::AppContext& app) {
  menu::subscribe_to_deep_link_event(app);
  menu::open_start_up_deep_links(app);
}

}  // namespace corvelle::window
