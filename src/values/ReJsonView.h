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

protected:
    bool hasEdits() const override { return hasChanges(); }

private:
    void updateState();

    ReJsonValueController* controller_;
    CotViewController* editor_;
};

} // namespace dravo
