#pragma once

#include "values/PagedCollectionView.h"
#include "values/ZSetKeyRequests.h"

#include <memory>

namespace dravo {

// A sorted set as a paged table: scores and members, by rank, the header
// flipping the order. Adds "Edit Score...", copies of the selection as a
// JSON array or a ZADD command, and the add-member sheet.
class ZSetKeyView : public PagedCollectionView {
    Q_OBJECT
public:
    ZSetKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~ZSetKeyView() override;

    void addRow() override;
    ZSetKeyRequests* requests() const { return requests_.get(); }

    // [{"score": n, "content": member} …]; none when a score is infinite
    // (JSON has no infinity).
    std::optional<QString> jsonCopyText() const;
    // "ZADD key score member …", scores as the server wrote them, members
    // quoted as the console reads them.
    QString zaddCopyText() const;
    void copyAsJSON();
    void copyAsZADD();
    // A member of a geo index on the world map (GEOPOS); a member without a
    // position says so.
    void showOnMap(int row);

protected:
    void buildRowMenu(QMenu* menu) override;

private:
    std::unique_ptr<ZSetKeyRequests> requests_;
};

} // namespace dravo
