#pragma once

#include "app/widgets/AutoGrowingTextField.h"

#include <QPointer>

#include <optional>

namespace dravo {

class ArrowKeyableTextField;

// Moves a list's selection while the typing focus stays in a text field.
class ArrowKeyableTextFieldDelegate {
public:
    virtual ~ArrowKeyableTextFieldDelegate() = default;
    virtual void arrowKeyableTextFieldDidCommit(ArrowKeyableTextField* field) = 0;
    virtual void arrowKeyableTextFieldSelectFirst(ArrowKeyableTextField* field) = 0;
    virtual void arrowKeyableTextFieldSelectLast(ArrowKeyableTextField* field) = 0;
    virtual void arrowKeyableTextFieldSelectPrevious(ArrowKeyableTextField* field) = 0;
    virtual void arrowKeyableTextFieldSelectNext(ArrowKeyableTextField* field) = 0;
};

// A text field that hands Return, Up, Down, Ctrl+Home and Ctrl+End to its
// arrow-keyable delegate instead of editing with them; every other key edits
// as usual.
class ArrowKeyableTextField : public AutoGrowingTextField {
    Q_OBJECT
public:
    enum class Command { commit, selectFirst, selectLast, selectPrevious, selectNext };

    explicit ArrowKeyableTextField(QWidget* parent = nullptr);

    // Held weakly when it is an object (a list widget); may be null.
    void setArrowKeyableDelegate(ArrowKeyableTextFieldDelegate* delegate);
    ArrowKeyableTextFieldDelegate* arrowKeyableDelegate() const;

    // The command a key stands for; none for keys that edit.
    static std::optional<Command> commandForKey(int key, Qt::KeyboardModifiers modifiers);
    // Sends the command to the delegate; false without a delegate.
    bool forwardCommand(Command command);

signals:
    // Just before a command goes to the delegate, which acts on the list
    // that the field's text has brought up by then.
    void aboutToForwardCommand();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ArrowKeyableTextFieldDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;
};

} // namespace dravo
