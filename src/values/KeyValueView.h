#pragma once

#include "editor/EditorPlace.h"
#include "editor/HeldInput.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace dravo {

// The one rule for typing and saves on their way: `typing` (what the view
// holds unsaved, saved typing included) is left out only while a save
// carries it and nothing was typed after that Save was pressed.
inline bool typingNotOnItsWay(bool typing, bool saveCarries, bool typedSinceSave)
{
    return typing && (!saveCarries || typedSinceSave);
}

// What the content area asks of the value view it shows before it replaces
// it, or when the key gets a new name.
class KeyValueView {
public:
    virtual ~KeyValueView() = default;
    // Whether the view holds typing that is not known to be saved, typing
    // whose save is on its way included: a view built anew in its place
    // would lose it.
    virtual bool hasUnsavedChanges() const = 0;
    // The typing that leaving the view (another key, another database,
    // closing the window) would discard: typing made after the Save of a
    // save on its way counts, the typing that save carries does not (it
    // goes on, and its outcome is told wherever the user is by then).
    virtual bool hasTypingNotOnItsWay() const = 0;
    // Whether keys the user typed wait for an editor being prepared (they
    // go in once it is ready, and are no typing of another value).
    virtual bool holdsTypingForEditor() const { return false; }
    // The key was renamed: later reads and writes go to the new name, and
    // what the user typed stays.
    virtual void followRename(const QByteArray& newName) = 0;
    // Built anew in place of a view that held the focus: the focus goes
    // where the user works in it (the editor, the table), so that keys
    // (another refresh, typing) go on reaching the view.
    virtual void takeFocus() = 0;
    // Whether a save of the view's typing is on its way. Leaving the view
    // does not discard that typing (hasTypingNotOnItsWay leaves it out).
    virtual bool savesOnTheirWay() const { return false; }
    // The content area leaves the view (another key, another database) while
    // a save may be on its way: its outcome, saved or not, is told over the
    // window from now on, for the view may go before it comes.
    virtual void tellSavesOverWindow() {}

    // Whether the last save answered wrote what it carried.
    virtual bool lastSaveMade() const { return false; }

    // Where the user is in the view's editor: a view built anew for the
    // same key (a refresh) puts the user back there (keepEditorPlace,
    // before it loads), as far as the value read then reaches.
    virtual std::optional<EditorPlace> editorPlace() const { return std::nullopt; }
    virtual void keepEditorPlace(const EditorPlace&) {}
    // Keys typed for the view's editor while its value was read, which wait
    // for it: a view built anew for the same key (a refresh) takes them
    // over (keepTypingForEditor, before it loads) and types them in at its
    // caret once it shows the value.
    virtual HeldInput takeTypingForEditor() { return {}; }
    virtual void keepTypingForEditor(HeldInput) {}

    // Set by the content area: called when a save that was on its way has
    // been answered (whatever the answer), while the view lives.
    std::function<void()> saveAnswered;
};

} // namespace dravo
