#include "bridge/page_bridge.h"

#include "bridge/invoke_key.h"
#include "bridge/ipc_message.h"
#include "bridge/ipc_protocol.h"
#include "bridge/page_scripts.h"

namespace corvelle::bridge {

void install_page_bridge(framework::AppBuilder& builder) {
  // The key and the invoke script are made now, once for the process.
  (void)process_invoke_script();
  builder.register_custom_protocol(std::string(IPC_PROTOCOL_NAME), handle_ipc_protocol_request);
  builder.set_web_message_hook(handle_ipc_post_message);
  builder.set_page_script_provider(page_bridge_scripts);
}

}  // namespace corvelle::bridge
