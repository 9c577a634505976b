#pragma once

#include "editor/Editor.h"
#include "model/ContentRule.h"
#include "values/WholeValueView.h"

namespace dravo {

class FormatterSelector;
class StringValueController;

// The value view of a string key (and of a key that does not exist yet, which
// a save creates): the formatter selector with a save and a refresh button.
// A value that failed to load shows why and cannot be saved.
class StringKeyView : public WholeValueView, public FormatterSelectorDelegate {
    Q_OBJECT
public:
    StringKeyView(KeyContentContext context, ContentRulePtr matchedRule, ValuePrompts prompts,
                  QWidget* parent = nullptr);
    ~StringKeyView() override;

    void loadValue();
    void saveValue();

    StringValueController* controller() const { return controller_; }
    FormatterSelector* selector() const { return selector_; }

    void formatterSelectorDidChange(QObject* selector, bool changed) override;
    bool holdsTypingForEditor() const override;
    void takeFocus() override;
    std::optional<EditorPlace> editorPlace() const override;
    void keepEditorPlace(const EditorPlace& place) override;
    HeldInput takeTypingForEditor() override;
    void keepTypingForEditor(HeldInput typed) override;

protected:
    bool hasEdits() const override { return changed_; }
    bool preparingSave() const override { return encoding_; }
    bool typedSinceSave() const override;

private:
    void updateState();

    StringValueController* controller_;
    FormatterSelector* selector_;
    bool changed_ = false;
    bool encoding_ = false;
    // The selector's edit count when Save was last pressed.
    std::optional<quint64> savedRevision_;
};

} // namespace dravo
