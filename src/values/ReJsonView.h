#pragma once

#include "values/WholeValueView.h"

namespace dravo {

class CotViewController;
class ReJsonValueController;

// The value view of a JSON-module key: the whole document pretty-printed in
// the code editor, saved back at the root as the user left the text.
class ReJsonView : public WholeValueView {
    Q_OBJECT
public:
    ReJsonView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);

    void loadValue();
    void saveValue();

    ReJsonValueController* controller() const { return controller_; }
    CotViewController* editor() const { return editor_; }
    bool hasChanges() const;
    void takeFocus() override;
    std::optional<EditorPlace> editorPlace() const override;
    void keepEditorPlace(const EditorPlace& place) override { placeToKeep_ = place; }

protected:
    bool hasEdits() const override { return hasChanges(); }
    bool typedSinceSave() const override;

private:
    void updateState();
    // Shows the document read, keeping the user's place.
    void showDocument();

    ReJsonValueController* controller_;
    CotViewController* editor_;
    // The text of the last Save.
    std::optional<QString> savedText_;
    // Where the user was in the view this one replaces, for its first document.
    std::optional<EditorPlace> placeToKeep_;
};

} // namespace dravo
