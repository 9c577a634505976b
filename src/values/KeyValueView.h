#pragma once

#include <QByteArray>

namespace dravo {

// What the content area asks of the value view it shows before it replaces
// it, or when the key gets a new name.
class KeyValueView {
public:
    virtual ~KeyValueView() = default;
    // Whether the view holds typing that is not saved.
    virtual bool hasUnsavedChanges() const = 0;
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
};

} // namespace dravo
