#pragma once

#include "values/ElementCollectionView.h"
#include "values/SetKeyRequests.h"

#include <memory>

namespace dravo {

// A set as a paged table of members in the server's scan order (the search
// is the scan's MATCH). A changed member replaces the old one in one step
// and never lands on an existing member; adds through the single value
// sheet; copies the selection as a JSON array or an SADD command.
class SetKeyView : public ElementCollectionView {
    Q_OBJECT
public:
    SetKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~SetKeyView() override;

    void addRow() override;
    SetKeyRequests* requests() const { return requests_.get(); }

    // "SADD key member …".
    QString saddCopyText() const { return commandCopyText(); }

private:
    std::unique_ptr<SetKeyRequests> requests_;
};

} // namespace dravo
