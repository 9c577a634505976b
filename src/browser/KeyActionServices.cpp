/*
 * Keeps one process-wide services pointer without owning it: setShared replaces the pointer and
 * deletes nothing, so an installed object must be uninstalled before it is destroyed.
 */
#include "browser/KeyActionServices.h"

#include "model/Alert.h"
#include "model/DravoError.h"

#include <QWidget>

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

void KeyActionServices::presentWriteFailure(const vantor::Error& error, QWidget* window)
{
    showError(alerts(), window, DravoError::wrap(error));
}

} // namespace dravo
