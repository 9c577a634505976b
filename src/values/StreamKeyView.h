#pragma once

#include "values/PagedCollectionView.h"
#include "values/StreamKeyRequests.h"

#include <memory>

namespace dravo {

// A stream as a paged table of entries (id, "field: value, …"), oldest or
// newest first. Entries are read-only: they are deleted, or added through
// the stream entry sheet.
class StreamKeyView : public PagedCollectionView {
    Q_OBJECT
public:
    StreamKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~StreamKeyView() override;

    void addRow() override;
    StreamKeyRequests* requests() const { return requests_.get(); }

private:
    std::unique_ptr<StreamKeyRequests> requests_;
};

} // namespace dravo
