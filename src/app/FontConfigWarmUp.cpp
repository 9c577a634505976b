#include "app/FontConfigWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <system_error>

namespace dravo {

FontConfigWarmUp::FontConfigWarmUp() {
    // The application object sets the locale from the environment as it
    // starts; it is set here first, so the configuration's numbers are never
    // read while the decimal point changes under them.
    std::setlocale(LC_ALL, "");
    try {
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to be had: Qt loads the configuration when it needs it.
    }
}

FontConfigWarmUp::~FontConfigWarmUp() { wait(); }

void FontConfigWarmUp::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace dravo
