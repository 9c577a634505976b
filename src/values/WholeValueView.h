#pragma once

#include "browser/KeyContentHost.h"
#include "values/KeyValueView.h"
#include "values/ValuePrompts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace dravo {

class CheckedValueController;

// What the views of whole values (strings, JSON documents) share: the
// editor, with the reason in its place when the value could not be loaded;
// a bottom row (status, Refresh, Save); the alerts and questions of the
// controller's compare-and-set save (a vanished key: "The key no longer
// exists"; another change: "The key has changed", where Overwrite writes
// again, Reload posts "refreshKey" and Cancel keeps the typing); a refresh
// that asks before it drops typing (Refresh, or F5 / Control-R with the
// focus in the view); and after a save, "keyValueWritten" for the metadata
// bar.
class WholeValueView : public QWidget, public KeyValueView {
    Q_OBJECT
public:
    // Called when a read finds that the key holds another type now.
    std::function<void()> wrongTypeCallback;

    // Asks first when there are unsaved changes; then posts "refreshKey".
    void refreshValue();

    bool hasUnsavedChanges() const override { return hasEdits() && !discardAgreed_; }
    bool hasTypingNotOnItsWay() const override;
    void followRename(const QByteArray& newName) override;
    bool savesOnTheirWay() const override;
    void tellSavesOverWindow() override;
    bool lastSaveMade() const override;

protected:
    WholeValueView(KeyContentContext context, ValuePrompts prompts, QWidget* parent);

    // Lays out `editor` above the bottom row and answers `controller`'s
    // alerts and questions. Called once, from the constructor.
    void setUp(QWidget* editor, CheckedValueController* controller);
    // Whether the editor holds typing that differs from the loaded value.
    virtual bool hasEdits() const = 0;
    // Whether Save was pressed and the bytes to send are still being made
    // (an encoding): the save is on its way too.
    virtual bool preparingSave() const { return false; }
    // Whether the editor holds typing made after Save was last pressed:
    // that save does not carry it.
    virtual bool typedSinceSave() const = 0;
    // Whether the typing of the last Save is still on its way: sent (or
    // being encoded), or made and being read back.
    bool saveCarriesTyping() const;
    // The editor, or in its place why the value could not be loaded.
    void showLoadState();

    const KeyContentContext& context() const { return context_; }
    const ValuePrompts& prompts() const { return prompts_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QPushButton* saveButton() const { return saveButton_; }

private:
    KeyContentContext context_;
    ValuePrompts prompts_;
    QWidget* editor_ = nullptr;
    CheckedValueController* controller_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    // The user agreed to drop the edits (a refresh of the view follows).
    bool discardAgreed_ = false;
};

} // namespace dravo
