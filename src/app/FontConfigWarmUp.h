#pragma once

#include <thread>

namespace dravo {

// Loads the font configuration (fontconfig's configuration files and font
// caches, the largest single step before the first window can lay out text)
// on a thread of its own, while the application object and the platform are
// set up on the main thread. Qt's font database then finds it loaded.
//
// Made before the application object; wait() before anything lays out text
// (the first window). Should Qt get there first, fontconfig loads its own copy
// and keeps one of the two: wasted time, nothing else. Waits when destroyed.
class FontConfigWarmUp {
  public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Returns once the configuration is loaded; at once after the first call.
    void wait();

  private:
    std::thread thread_;
};

}  // namespace dravo
