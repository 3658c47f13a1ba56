#include "window/pending_steps.h"

namespace corvelle::window {

void start_periodic_update_check(const framework::AppContext& /*app*/) {}

void subscribe_deep_links(const framework::AppContext& /*app*/) {}

}  // namespace corvelle::window
