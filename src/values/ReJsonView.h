#pragma once

#include "browser/KeyContentHost.h"
#include "values/KeyValueView.h"
#include "values/ValuePrompts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace dravo {

class CotViewController;
class ReJsonValueController;

// The value view of a JSON-module key: the whole document pretty-printed in
// the code editor, saved back at the root as the user left the text.
class ReJsonView : public QWidget, public KeyValueView {
    Q_OBJECT
public:
    ReJsonView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);

    std::function<void()> wrongTypeCallback;

    void loadValue();
    void saveValue();
    void refreshValue();

    ReJsonValueController* controller() const { return controller_; }
    CotViewController* editor() const { return editor_; }
    bool hasChanges() const;

    bool hasUnsavedChanges() const override { return hasChanges() && !discardAgreed_; }
    void followRename(const QByteArray& newName) override;

private:
    void updateState();

    KeyContentContext context_;
    ValuePrompts prompts_;
    ReJsonValueController* controller_;
    CotViewController* editor_;
    QLabel* errorLabel_;
    QLabel* statusLabel_;
    QPushButton* saveButton_;
    // The user agreed to drop the edits (a refresh of the view follows).
    bool discardAgreed_ = false;
};

} // namespace dravo
