// Wiring of the page bridge into the application builder:
//
//   framework::AppBuilder builder = framework::AppBuilder::with_defaults();
//   bridge::install_page_bridge(builder);   // before any web view exists
//
// makes the process's invoke key and fills the page scripts' templates, then
// registers the custom protocol "ipc", the web-message hook and the page-script
// provider. The application's own command handler stays the framework's
// default, which knows no command.
#pragma once

#include "framework/app.h"

namespace corvelle::bridge {

void install_page_bridge(framework::AppBuilder& builder);

}  // namespace corvelle::bridge
