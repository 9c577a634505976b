#pragma once

#include "editor/EditorPlace.h"
#include "editor/HeldInput.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

namespace dravo {

// Told by an embedded editor whenever its content changes: changed is true
// while the content differs from the content the editor was given, false
// when it equals it again. Called on the main thread.
class EditorDelegate {
public:
    virtual ~EditorDelegate() = default;
    virtual void onContentChange(bool changed) = 0;
};

// An editor that the value formatter selector embeds (the text editor for
// "Plain" and "JSON", the hex editor for "Hex"). The delegate is not owned:
// whoever sets it clears it before it goes.
class Editor {
public:
    using ContentCompletion = std::function<void(std::optional<QByteArray>)>;

    virtual ~Editor() = default;
    virtual EditorDelegate* delegate() const = 0;
    virtual void setDelegate(EditorDelegate* delegate) = 0;
    // Hands the content, as the bytes to encode and store, to the completion:
    // at once or later on the main thread; never when the editor goes first.
    virtual void getContent(ContentCompletion completion) = 0;
    // Allows or forbids editing; getContent still works when forbidden.
    virtual void setEditable(bool editable) = 0;
    // Where the user is: the selections and the scroll; none before the
    // content shows.
    virtual std::optional<EditorPlace> place() const { return std::nullopt; }
    // Puts the user back where `place` says, as far as the content
    // reaches; content still on its way takes it once it is in.
    virtual void setPlace(const EditorPlace&) {}
    // Keys typed for this editor before it was ready (while its value was
    // read): they go in at the caret, as if typed then, once the content
    // and the place set are in; an editor that cannot be edited takes none.
    virtual void typeWhenShown(HeldInput typed) = 0;
    // Whether typing given to typeWhenShown still waits for the content.
    virtual bool holdsTypingForContent() const { return false; }
};

// The host of a formatter selector (a value view, a value field, a sidebar
// editor): told whenever the selector's changed state is set or cleared, and
// with false when a new value is loaded.
class FormatterSelectorDelegate {
public:
    virtual ~FormatterSelectorDelegate() = default;
    virtual void formatterSelectorDidChange(QObject* selector, bool changed) = 0;
};

}  // namespace dravo
