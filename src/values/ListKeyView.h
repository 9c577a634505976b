#pragma once

#include "values/ElementCollectionView.h"
#include "values/ListKeyRequests.h"

#include <memory>

namespace dravo {

// A list as a paged table: element index and element, sortable both ways.
// Edits and deletions by index are checked on the server against what the
// page showed (ListKeyRequests); adds at the head or tail through the add-row
// sheet; copies the selection as a JSON array or an LPUSH command.
class ListKeyView : public ElementCollectionView {
    Q_OBJECT
public:
    ListKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~ListKeyView() override;

    void addRow() override;
    ListKeyRequests* requests() const { return requests_.get(); }

    // "LPUSH key element …".
    QString lpushCopyText() const { return commandCopyText(); }

private:
    std::unique_ptr<ListKeyRequests> requests_;
};

} // namespace dravo
