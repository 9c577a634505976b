#pragma once

namespace dravo {

// The "theme" setting: 0 follows the platform's style, 1 a light Fusion
// palette, any other value a dark one. Applies at once to every window.
void applyTheme(int theme);

}  // namespace dravo
