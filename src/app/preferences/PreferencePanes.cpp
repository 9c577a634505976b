/*
 * Creates the panes with the same services, in the order in which the window adds its toolbar
 * buttons.
 */
#include "app/preferences/PreferencePanes.h"

#include "app/preferences/EditorPreferenceViewController.h"
#include "app/preferences/EncoderPreferenceViewController.h"
#include "app/preferences/GeneralPreferenceViewController.h"
#include "app/preferences/KeyBrowserPreferenceViewController.h"
#include "app/preferences/SSHPreferenceViewController.h"

namespace dravo {

std::vector<PreferencePane*> makePreferencePanes(const PreferenceServices& services)
{
    // The first entry is the pane the window opens on when none was asked for or shown before. The
    // panes have no parent yet; the window's stack becomes their owner when they are added to it.
    std::vector<PreferencePane*> panes{
        new GeneralPreferenceViewController(services),
        new KeyBrowserPreferenceViewController(services),
        new EditorPreferenceViewController(services),
        new SSHPreferenceViewController(services),
        new EncoderPreferenceViewController(services),
    };
    return panes;
}

} // namespace dravo
