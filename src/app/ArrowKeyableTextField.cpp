/*
 * Turns certain key presses in a text field into list commands for a delegate. A key press is
 * mapped by commandForKey and sent on by forwardCommand, which announces it by signal first. Keys
 * without a command, and command keys with no live delegate, fall through to normal editing.
 */
#include "app/ArrowKeyableTextField.h"

#include <QKeyEvent>

namespace dravo {

ArrowKeyableTextField::ArrowKeyableTextField(QWidget* parent) : AutoGrowingTextField(parent) {}

void ArrowKeyableTextField::setArrowKeyableDelegate(ArrowKeyableTextFieldDelegate* delegate)
{
    delegate_ = delegate;
    // The delegate interface is not a QObject, so the cast finds out whether this one also is. If
    // so, the QPointer notices its deletion.
    delegateObject_ = dynamic_cast<QObject*>(delegate);
    delegateIsObject_ = delegateObject_ != nullptr;
}

ArrowKeyableTextFieldDelegate* ArrowKeyableTextField::arrowKeyableDelegate() const
{
    // A null delegateObject_ alone is ambiguous: the delegate was deleted, or it never was a
    // QObject. The flag tells them apart, and only the first case gives null.
    if (delegateIsObject_ && !delegateObject_)
        return nullptr;
    return delegate_;
}

std::optional<ArrowKeyableTextField::Command> ArrowKeyableTextField::commandForKey(int key,
                                                                                  Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Command::commit;
    case Qt::Key_Up:
        return Command::selectPrevious;
    case Qt::Key_Down:
        return Command::selectNext;
    case Qt::Key_Home:
        // A bit test, so Ctrl+Shift+Home counts as well, while plain Home stays with the editor
        // and moves the cursor.
        if (modifiers & Qt::ControlModifier)
            return Command::selectFirst;
        return std::nullopt;
    case Qt::Key_End:
        if (modifiers & Qt::ControlModifier)
            return Command::selectLast;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool ArrowKeyableTextField::forwardCommand(Command command)
{
    ArrowKeyableTextFieldDelegate* delegate = arrowKeyableDelegate();
    if (!delegate)
        return false;
    // Sent before the delegate acts, so that listeners can bring the list up to date with the text
    // first.
    emit aboutToForwardCommand();
    switch (command) {
    case Command::commit:
        delegate->arrowKeyableTextFieldDidCommit(this);
        break;
    case Command::selectFirst:
        delegate->arrowKeyableTextFieldSelectFirst(this);
        break;
    case Command::selectLast:
        delegate->arrowKeyableTextFieldSelectLast(this);
        break;
    case Command::selectPrevious:
        delegate->arrowKeyableTextFieldSelectPrevious(this);
        break;
    case Command::selectNext:
        delegate->arrowKeyableTextFieldSelectNext(this);
        break;
    }
    return true;
}

void ArrowKeyableTextField::keyPressEvent(QKeyEvent* event)
{
    if (const auto command = commandForKey(event->key(), event->modifiers()); command && forwardCommand(*command)) {
        event->accept();
        return;
    }
    AutoGrowingTextField::keyPressEvent(event);
}

} // namespace dravo
