#include "window/pending_steps.h"

namespace corvelle::window {

void prepare_main_web_view_environment(const framework::AppContext& /*app*/,
                                       framework::WebWindowBuilder& /*builder*/) {}

void subscribe_deep_links(const framework::AppContext& /*app*/) {}

}  // namespace corvelle::window
