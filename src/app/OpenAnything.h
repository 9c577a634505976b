#pragma once

#include "app/FilterInteractor.h"

#include <memory>

namespace dravo {

class FilterWindowController;
class ManagerWindow;

// Shows the quick-open window over the key list of a key-browser page:
// the console, saved connections, databases and keys. A pick acts through
// the key list; a saved connection opens as a tab after the page. Pages
// without a key list (server information) show nothing: null. `timer`
// replaces the typing pause's timer (tests).
FilterWindowController* openAnything(ManagerWindow* page, std::unique_ptr<FilterTimer> timer = nullptr);

} // namespace dravo
