/*
 * Turns numeric OS error codes into OsError values that carry Windows' message wording. os_error
 * pairs a code with the text from os_error_message, and OsError::text joins the two for display,
 * so every layer reports a given code with the same words.
 */
#include "platform/types.h"

#include <string>

namespace corvelle::platform {

// The message, then the code in decimal in parentheses, e.g. "Access is denied. (os error N)".
std::string OsError::text() const { return message + " (os error " + std::to_string(code) + ")"; }

std::string os_error_message(std::uint32_t code) {
  // The messages Windows gives for the codes the layers report.
  switch (code) {
    case OS_ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case OS_ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case OS_ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case OS_ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case OS_ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case OS_ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case OS_ERROR_MORE_DATA:
      return "More data is available.";
    case OS_ERROR_ALREADY_EXISTS:
      return "Cannot create a file when that file already exists.";
    case OS_ERROR_NO_ASSOCIATION:
      return "No application is associated with the specified file for this operation.";
    case OS_ERROR_CANCELLED:
      return "The operation was canceled by the user.";
    case OS_ERROR_INVALID_WINDOW_HANDLE:
      return "Invalid window handle.";
    case OS_ERROR_TIMEOUT:
      return "This operation returned because the timeout period expired.";
    case OS_ERROR_WSA_TIMED_OUT:
      return "A connection attempt failed because the connected party did not properly respond "
             "after a period of time, or established connection failed because connected host "
             "has failed to respond.";
    case OS_ERROR_WSA_CONNECTION_REFUSED:
      return "No connection could be made because the target machine actively refused it.";
    case OS_ERROR_WSA_HOST_UNREACHABLE:
      return "A socket operation was attempted to an unreachable host.";
    case OS_ERROR_WSA_HOST_NOT_FOUND:
      return "No such host is known.";
    // Any code not listed above, including ones a layer passes through unchanged, gets this fixed
    // text; its number still shows in text().
    default:
      return "Unknown error";
  }
}

// Both fields come from the one code, so the message always matches the number.
OsError os_error(std::uint32_t code) { return OsError{code, os_error_message(code)}; }

}  // namespace corvelle::platform
