// The built-in icon as the platform layer takes it (a copy of its bytes), for
// the window and the tray alike.
#pragma once

#include "config/built_in_context.h"
#include "platform/types.h"

namespace corvelle::framework {

[[nodiscard]] platform::RgbaImage platform_image(const IconImage& icon);

}  // namespace corvelle::framework
