#pragma once

#include "browser/KeyContentHost.h"
#include "editor/Editor.h"
#include "model/ContentRule.h"
#include "values/KeyValueView.h"
#include "values/ValuePrompts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace dravo {

class FormatterSelector;
class StringValueController;

// The value view of a string key (and of a key that does not exist yet, which
// a save creates): the formatter selector with a save and a refresh button.
// A value that failed to load shows why and cannot be saved.
class StringKeyView : public QWidget, public FormatterSelectorDelegate, public KeyValueView {
    Q_OBJECT
public:
    StringKeyView(KeyContentContext context, ContentRulePtr matchedRule, ValuePrompts prompts,
                  QWidget* parent = nullptr);
    ~StringKeyView() override;

    // Called when a read finds that the key holds another type now.
    std::function<void()> wrongTypeCallback;

    void loadValue();
    void saveValue();
    // Asks first when there are unsaved changes; then posts "refreshKey".
    void refreshValue();

    StringValueController* controller() const { return controller_; }
    FormatterSelector* selector() const { return selector_; }

    void formatterSelectorDidChange(QObject* selector, bool changed) override;

    bool hasUnsavedChanges() const override { return changed_ && !discardAgreed_; }
    void followRename(const QByteArray& newName) override;

private:
    void updateState();
    // Overwrite, Reload or Cancel, after a save found the key changed.
    void askAboutConflict(const QString& type);

    KeyContentContext context_;
    ValuePrompts prompts_;
    StringValueController* controller_;
    FormatterSelector* selector_;
    QPushButton* saveButton_;
    QPushButton* refreshButton_;
    QLabel* statusLabel_;
    QLabel* errorLabel_;
    bool changed_ = false;
    bool encoding_ = false;
    // The user agreed to drop the edits (a refresh of the view follows).
    bool discardAgreed_ = false;
};

} // namespace dravo
