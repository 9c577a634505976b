/*
 * Adds the two "Copy Selection As" actions to the row menu of a paged collection view. Both take
 * the contents of the selected rows, leave out the row names, build one text from them and put it
 * on the clipboard. The JSON copy goes through confirmJSONCopy first, while the command copy is
 * immediate.
 */
#include "values/ElementCollectionView.h"

#include "values/CollectionCopyText.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

namespace dravo {

namespace {

std::vector<QByteArray> contentsOf(const std::vector<Field>& rows)
{
    std::vector<QByteArray> out;
    out.reserve(rows.size());
    for (const Field& row : rows)
        out.push_back(row.content);
    return out;
}

} // namespace

ElementCollectionView::ElementCollectionView(KeyContentContext context, Setup setup, ValuePrompts prompts,
                                             QString command, QString jsonLossWarning, QWidget* parent)
    : PagedCollectionView(std::move(context), std::move(setup), std::move(prompts), parent),
      command_(std::move(command)), jsonLossWarning_(std::move(jsonLossWarning))
{
}

void ElementCollectionView::buildRowMenu(QMenu* menu)
{
    // The base menu has to be filled first: the submenu is inserted before the action at index 1,
    // so at least two actions must exist by then.
    PagedCollectionView::buildRowMenu(menu);
    QMenu* copyMenu = new QMenu(tr("Copy Selection As"), menu);
    copyMenu->addAction(tr("JSON"), this, &ElementCollectionView::copyAsJSON);
    copyMenu->addAction(tr("%1 Command").arg(command_), this, &ElementCollectionView::copyAsCommand);
    // After "Copy Content", before the separator and the delete item.
    menu->insertMenu(menu->actions().at(1), copyMenu);
}

QString ElementCollectionView::jsonCopyText() const
{
    return jsonArrayCopyText(contentsOf(selectedFields())).value_or(QString());
}

QString ElementCollectionView::commandCopyText() const
{
    // The dravo:: prefix is needed because this method hides the free function of the same name.
    return dravo::commandCopyText(command_, context().name, contentsOf(selectedFields()));
}

void ElementCollectionView::copyAsJSON()
{
    // The text is built inside the callback, so it reflects the selection at the time the copy
    // goes ahead.
    confirmJSONCopy(false, jsonLossWarning_, [this] { QApplication::clipboard()->setText(jsonCopyText()); });
}

void ElementCollectionView::copyAsCommand()
{
    QApplication::clipboard()->setText(commandCopyText());
}

} // namespace dravo
