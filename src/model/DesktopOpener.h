#pragma once

#include "model/Alert.h"

#include <QUrl>

#include <functional>

class QObject;

namespace dravo {

// Opens `url` (a web address or a local file) with the desktop's opener,
// the xdg-open found on PATH, without waiting for it. `failed` runs on the
// main thread when there is no opener, when it does not start, or when it
// ends reporting a failure (an opener that exits non-zero had nothing to open
// the page with). An opener that keeps running, as the browser it became,
// is left alone.
void openWithDesktop(const QUrl& url, std::function<void()> failed);

// Opens a help page. When it cannot be opened, `notOpened` hears the alert
// that says so and where the page lies, but only while `window` (the view
// that asked) still exists.
void openHelpPage(const QUrl& page, QObject* window, std::function<void(const Alert&)> notOpened);

// "The help page could not be opened", with the page's path or web address
// so that the user can open it another way.
Alert helpPageNotOpenedAlert(const QUrl& page, bool openerFound);

} // namespace dravo
