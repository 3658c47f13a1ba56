/*
 * Copies a built-in icon's width, height and RGBA bytes into the platform layer's image type.
 */
#include "framework/icon.h"

namespace corvelle::framework {

platform::RgbaImage platform_image(const IconImage& icon) {
  platform::RgbaImage image;
  image.width = icon.width;
  image.height = icon.height;
  image.rgba.assign(icon.rgba.begin(), icon.rgba.end());
  return image;
}

}  // namespace corvelle::framework
