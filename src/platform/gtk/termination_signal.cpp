#include "platform/gtk/termination_signal.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

namespace corvelle::platform::gtk {

TerminationSignal::TerminationSignal(std::function<void()> on_request)
    : on_request_(std::move(on_request)) {
  source_ = g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<TerminationSignal*>(data);
        try {
          if (self->on_request_) self->on_request_();
        } catch (...) {
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

TerminationSignal::~TerminationSignal() {
  if (source_ != 0) g_source_remove(source_);
  // With its last source gone GLib gives the signal its default action back.
}

}  // namespace corvelle::platform::gtk
