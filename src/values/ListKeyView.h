#pragma once

#include "values/ListKeyRequests.h"
#include "values/PagedCollectionView.h"

#include <memory>

namespace dravo {

// A list as a paged table: element index and element, sortable both ways.
// Edits and deletions by index are checked on the server against what the
// page showed (ListKeyRequests); adds at the head or tail through the add-row
// sheet; copies the selection as a JSON array or an LPUSH command.
class ListKeyView : public PagedCollectionView {
    Q_OBJECT
public:
    ListKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~ListKeyView() override;

    void addRow() override;
    ListKeyRequests* requests() const { return requests_.get(); }

    QString jsonCopyText() const;
    // "LPUSH key element …", every argument quoted as the console reads it.
    QString lpushCopyText() const;
    void copyAsJSON();
    void copyAsLPUSH();

protected:
    void buildRowMenu(QMenu* menu) override;

private:
    std::unique_ptr<ListKeyRequests> requests_;
};

} // namespace dravo
