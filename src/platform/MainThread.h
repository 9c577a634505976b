#pragma once

#include <functional>

namespace dravo {

// True on the thread of the application object (the Qt main loop).
bool isMainThread();

// Posts work to the Qt main loop; it runs later, on the main thread, even
// when called from the main thread. Without an application object the
// work is dropped.
void postToMainThread(std::function<void()> work);

}  // namespace dravo
