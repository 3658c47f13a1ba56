// Plain values shared by every part of the platform interface: the error
// record of operating-system calls, window geometry in physical pixels, icon
// images, and the Windows system error codes that every layer reports.
//
// Nothing here touches a native header; every layer (gtk, fake, later win32)
// speaks these types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/result.h"

namespace corvelle::platform {

// Windows system error codes. Every layer reports failures of registry,
// mutex, window, socket and launch operations with these codes, whatever the
// operating system below it, so that the shell's own code and its error texts
// are the same everywhere.
inline constexpr std::uint32_t OS_ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t OS_ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t OS_ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t OS_ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t OS_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t OS_ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t OS_ERROR_MORE_DATA = 234;
inline constexpr std::uint32_t OS_ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t OS_ERROR_NO_ASSOCIATION = 1155;
inline constexpr std::uint32_t OS_ERROR_CANCELLED = 1223;
inline constexpr std::uint32_t OS_ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr std::uint32_t OS_ERROR_TIMEOUT = 1460;
// Winsock codes.
inline constexpr std::uint32_t OS_ERROR_WSA_TIMED_OUT = 10060;
inline constexpr std::uint32_t OS_ERROR_WSA_CONNECTION_REFUSED = 10061;
inline constexpr std::uint32_t OS_ERROR_WSA_HOST_UNREACHABLE = 10065;
inline constexpr std::uint32_t OS_ERROR_WSA_HOST_NOT_FOUND = 11001;

// The failure of an operating-system call: its system error code (0 when the
// failure has none, for example a web-engine error) and the system's message
// for it (without a trailing line break).
struct OsError {
  std::uint32_t code = 0;
  std::string message;

  // "{message} (os error {code})", the form in which the shell shows and
  // traces operating-system errors.
  std::string text() const;

  friend bool operator==(const OsError&, const OsError&) = default;
};

// The system's message for a Windows system error code, as the layers put it
// into OsError::message ("The system cannot find the file specified." for 2).
// Codes without a known message give "Unknown error".
std::string os_error_message(std::uint32_t code);

// OsError{code, os_error_message(code)}.
OsError os_error(std::uint32_t code);

template <class T>
using OsResult = Result<T, OsError>;

// Window geometry is in physical pixels (device pixels), as the window-state
// file stores it.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Sizes and positions as the configuration gives them: logical pixels, to be
// multiplied by the monitor's scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// One monitor of the desktop: its top-left corner and size in physical pixels
// in the virtual-screen coordinates that window positions use.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A straight RGBA image, 4 bytes a pixel (red, green, blue, alpha), rows from
// the top. rgba.size() is width * height * 4 for a valid image.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  bool is_valid() const {
    return width > 0 && height > 0 && rgba.size() == static_cast<std::size_t>(width) * height * 4;
  }
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace corvelle::platform
