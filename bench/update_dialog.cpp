// How long the gtk layer takes to show the "Update available" dialog for
// release notes of a given size, and the longest time the event loop is held
// meanwhile (the longest single main-loop iteration): the dialog is asked for
// from another thread, as the update flow does, and the main loop is pumped
// until the dialog is mapped and the loop has nothing left to do.
//
//   xvfb-run -a build/bin/bench_update_dialog      (needs a display)
//
// The notes are lines of 60 characters, the manifest's bound (1 MiB) the
// largest size.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/gtk/gtk_platform.h"

namespace {

using namespace corvelle::platform;
using Clock = std::chrono::steady_clock;

GtkWidget* find_dialog(const char* title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(tops);
  return found;
}

std::string notes_of(std::size_t bytes) {
  std::string notes;
  const std::string line = "- Faster start and fewer redraws in the case list, item " ;
  while (notes.size() < bytes) notes += line + std::to_string(notes.size() % 1000) + "\n";
  notes.resize(bytes);
  return notes;
}

Platform& platform() {
  static std::unique_ptr<Platform> instance = [] {
    gtk::GtkPlatformSettings settings;
    settings.registry_file = std::filesystem::temp_directory_path() / "corvelle-bench-registry.json";
    return gtk::create_gtk_platform(settings);
  }();
  return *instance;
}

void BM_UpdateDialogAppears(benchmark::State& state) {
  TaskDialogConfig config;
  config.flags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
  config.window_title = "Update available";
  config.main_icon = TaskDialogIcon::information;
  config.content = "Corvelle 1.5.0 is available (you have 1.4.0).\n\n" +
                   notes_of(static_cast<std::size_t>(state.range(0))) +
                   "\n\nThe app will restart after installing.";
  config.buttons = {{1000, "Update now"}, {1001, "Later"}};
  Platform& layer = platform();
  double longest_hold = 0;
  for (auto _ : state) {
    const auto asked = Clock::now();
    auto answer = std::async(std::launch::async, [&] { return layer.show_task_dialog(config); });
    GtkWidget* dialog = nullptr;
    for (;;) {
      const auto before = Clock::now();
      g_main_context_iteration(nullptr, FALSE);
      const double held = std::chrono::duration<double>(Clock::now() - before).count();
      if (held > longest_hold) longest_hold = held;
      if (dialog == nullptr) dialog = find_dialog("Update available");
      if (dialog != nullptr && !g_main_context_pending(nullptr)) break;
      if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - asked).count());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
    }
    (void)answer.get();
  }
  state.counters["longest_hold_ms"] = longest_hold * 1000;
  state.SetLabel(std::to_string(state.range(0) / 1024) + " KiB of notes");
}

BENCHMARK(BM_UpdateDialogAppears)
    ->Arg(200)
    ->Arg(4 * 1024)
    ->Arg(64 * 1024)
    ->Arg(250 * 1024)
    ->Arg(1024 * 1024 - 4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("bench_update_dialog: no display (run it under xvfb-run -a)\n");
    return 0;
  }
  // GTK and the desktop module are loaded before anything is timed.
  (void)platform().available_monitors();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
