#pragma once

#include "app/preferences/PreferencePane.h"

#include <vector>

namespace dravo {

// The panes of the preferences window, in toolbar order: "general",
// "keyBrowser", "editor", "ssh" and "encoder".
std::vector<PreferencePane*> makePreferencePanes(const PreferenceServices& services);

} // namespace dravo
