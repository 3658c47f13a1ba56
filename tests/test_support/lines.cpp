/*
 * Polls a condition every 20 milliseconds until it holds (true) or the limit passes with it still
 * false.
 */
#include "test_support/lines.h"

#include <thread>

namespace corvelle::test_support {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvelle::test_support
