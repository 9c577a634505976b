#pragma once

#include <string>

namespace vantor {

// A random (version 4) UUID in upper-case text, as connections and pools
// name themselves in log records.
std::string randomUUID();

}  // namespace vantor
