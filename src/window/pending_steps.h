// The setup hook's step that meets the deep-link handling of src/menu: the
// deep-link subscription and the start-up deep links.
#pragma once

#include "framework/app_context.h"

namespace corvelle::window {

// Registers handle_deep_link_event for "deep-link://new-url", then hands the
// deep-link service's current list (the start-up links) to handle_deep_links.
void subscribe_deep_links(const framework::AppContext& app);

}  // namespace corvelle::window
