#pragma once

#include "values/HashKeyRequests.h"
#include "values/PagedCollectionView.h"

#include <memory>

namespace dravo {

// A hash as a paged table: field names and values. Opens unsorted (HSCAN
// pages); the first click on the "Field" header sorts by name. Adds "Edit
// Field...", copies of the selection as a JSON object or an HMSET command,
// and the add-field sheet.
class HashKeyView : public PagedCollectionView {
    Q_OBJECT
public:
    HashKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~HashKeyView() override;

    void addRow() override;
    HashKeyRequests* requests() const { return requests_.get(); }

    // The selected rows of the page shown as a pretty-printed JSON object
    // (display texts; a later equal name replaces an earlier one).
    QString jsonCopyText() const;
    // "HMSET key field value …", every argument quoted as the console reads it.
    QString hmsetCopyText() const;
    void copyAsJSON();
    void copyAsHMSET();

protected:
    void buildRowMenu(QMenu* menu) override;

private:
    std::unique_ptr<HashKeyRequests> requests_;
};

} // namespace dravo
