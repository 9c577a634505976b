#pragma once

#include "values/PagedCollectionView.h"
#include "values/SetKeyRequests.h"

#include <memory>

namespace dravo {

// A set as a paged table of members in the server's scan order (the search
// is the scan's MATCH). A changed member replaces the old one in one step
// and never lands on an existing member; adds through the single value
// sheet; copies the selection as a JSON array or an SADD command.
class SetKeyView : public PagedCollectionView {
    Q_OBJECT
public:
    SetKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~SetKeyView() override;

    void addRow() override;
    SetKeyRequests* requests() const { return requests_.get(); }

    QString jsonCopyText() const;
    // "SADD key member …", every argument quoted as the console reads it.
    QString saddCopyText() const;
    void copyAsJSON();
    void copyAsSADD();

protected:
    void buildRowMenu(QMenu* menu) override;

private:
    std::unique_ptr<SetKeyRequests> requests_;
};

} // namespace dravo
