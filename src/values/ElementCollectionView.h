#pragma once

#include "values/PagedCollectionView.h"

namespace dravo {

// What the views of plain elements (lists, sets) share: "Copy Selection As"
// a JSON array of the elements or the command that adds them (`command`:
// "LPUSH", "SADD"), placed after "Copy Content" in the row menu.
class ElementCollectionView : public PagedCollectionView {
    Q_OBJECT
public:
    QString jsonCopyText() const;
    // "<command> key element …", every argument quoted as the console reads it.
    QString commandCopyText() const;
    void copyAsJSON();
    void copyAsCommand();

protected:
    // `jsonLossWarning`: asked before a JSON copy when an element is not UTF-8.
    ElementCollectionView(KeyContentContext context, Setup setup, ValuePrompts prompts, QString command,
                          QString jsonLossWarning, QWidget* parent);
    void buildRowMenu(QMenu* menu) override;

private:
    QString command_;
    QString jsonLossWarning_;
};

} // namespace dravo
