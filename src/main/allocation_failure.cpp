/*
 * Builds the failure message in fixed stack buffers and writes it to standard error before
 * aborting.
 */
#include <cstdlib>
#include <cstring>

#include "main/process_entry.h"

namespace corvelle::startup {

void report_allocation_failure(std::size_t size) {
  // Formats the number by hand: nothing here may allocate.
  char digits[32];
  std::size_t length = 0;
  // Digits come out lowest first (305 gives 5, 0, 3) and are copied back reversed; the do-loop
  // still writes 0 for a zero size.
  do {
    digits[length++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  char text[96] = "memory allocation of ";
  std::size_t end = std::strlen(text);
  while (length > 0) text[end++] = digits[--length];
  const char tail[] = " bytes failed\n";
  std::memcpy(text + end, tail, sizeof tail);
  write_error_text(text);
  std::abort();
}

}  // namespace corvelle::startup
