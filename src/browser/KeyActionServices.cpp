#include "browser/KeyActionServices.h"

namespace dravo {

namespace {
KeyActionServices* installed = nullptr;
}

KeyActionServices* KeyActionServices::shared()
{
    return installed;
}

void KeyActionServices::setShared(KeyActionServices* services)
{
    installed = services;
}

} // namespace dravo
