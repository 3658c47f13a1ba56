// The default window and tray icon, embedded as raw RGBA bytes.
#include <cstdint>

#include "config/built_in_context.h"

namespace corvelle {
namespace {

constexpr std::uint8_t WINDOW_ICON_RGBA[] = {
#include "../icons/window_icon_rgba.inc"
};
static_assert(sizeof(WINDOW_ICON_RGBA) == WINDOW_ICON_BYTES);

}  // namespace

IconImage window_icon() {
  return IconImage{std::span<const std::uint8_t>(WINDOW_ICON_RGBA), WINDOW_ICON_SIZE,
                   WINDOW_ICON_SIZE};
}

}  // namespace corvelle
