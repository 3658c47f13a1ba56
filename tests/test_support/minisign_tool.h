// The real minisign tool, for tests that make keys and signatures with it.
#pragma once

#include <string>

namespace corvelle::test_support {

// The tool's path from PATH; empty when it is not installed.
std::string find_minisign();

// Whether `minisign -v` runs.
bool minisign_available();

}  // namespace corvelle::test_support
