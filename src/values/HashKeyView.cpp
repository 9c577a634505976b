/*
 * Shows a hash key in the paged table and turns the user's actions into commands or clipboard
 * text. The base view does the paging and selection, and calls the requests object as its delegate
 * for reads and edits. Adding a field goes to that object directly, then through the base's
 * reload. Both copy formats are built from the selected rows, with no server call here.
 */
#include "values/HashKeyView.h"

#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionCopyText.h"
#include "values/CollectionSheets.h"
#include "values/PagedCollectionModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>

namespace dravo {

HashKeyView::HashKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : PagedCollectionView(context,
                          Setup{tr("Field"), SortingBehavior::mixed, NameColumnBehavior::editAsData(tr("Field name")),
                                true, 120},
                          std::move(prompts), parent),
      requests_(std::make_unique<HashKeyRequests>(context, PagedCollectionModel::pageSizeSetting()))
{
    setObjectName(QStringLiteral("hashKeyView"));
    // The view keeps ownership through `requests_`; the delegate is handed over as a plain
    // pointer.
    setDelegate(requests_.get());
}

HashKeyView::~HashKeyView() = default;

void HashKeyView::buildRowMenu(QMenu* menu)
{
    PagedCollectionView::buildRowMenu(menu);
    // Relies on the base menu ending with its delete item: everything below is inserted before it,
    // giving copy submenu, separator, edit, separator, delete.
    QAction* deleteItem = menu->actions().last();
    QMenu* copyMenu = new QMenu(tr("Copy Selection As"), menu);
    copyMenu->addAction(tr("JSON"), this, &HashKeyView::copyAsJSON);
    copyMenu->addAction(tr("HMSET Command"), this, &HashKeyView::copyAsHMSET);
    menu->insertMenu(deleteItem, copyMenu);
    menu->insertSeparator(deleteItem);
    QAction* edit = new QAction(tr("Edit Field..."), menu);
    edit->setProperty("clickedRowItem", true);
    // The clicked row is looked up when the item is chosen, not when the menu is built.
    connect(edit, &QAction::triggered, this, [this] { editName(clickedRow()); });
    menu->insertAction(deleteItem, edit);
    menu->insertSeparator(deleteItem);
}

void HashKeyView::addRow()
{
    if (!CollectionSheets::shared().openAddRow)
        return;
    QPointer<HashKeyView> self(this);
    CollectionSheets::shared().openAddRow(AddRowSheetRequest{
        AddRowSheetRequest::Kind::hash, this, context().configId, matchedRule,
        [self](const AddRowInput& input) -> SheetFuture {
            // The sheet can call back after the view has gone; then no command is sent.
            if (!self)
                return std::nullopt;
            return self->reloadAfter(self->requests_->addField(input.text, input.value));
        },
        context()});
}

QString HashKeyView::jsonCopyText() const
{
    QJsonObject object;
    // QJsonObject keeps its keys sorted, so the output does not follow the row order.
    for (const Field& row : selectedFields())
        object.insert(displayString(row.name), displayString(row.content));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed();
}

QString HashKeyView::hmsetCopyText() const
{
    QString text = QStringLiteral("HMSET ") + quotedCommandArgument(context().name);
    // For key h with rows a=1 and b=2, the arguments run h a 1 b 2.
    for (const Field& row : selectedFields())
        text += QLatin1Char(' ') + quotedCommandArgument(row.name) + QLatin1Char(' ') +
                quotedCommandArgument(row.content);
    return text;
}

void HashKeyView::copyAsJSON()
{
    confirmJSONCopy(true, tr("Some of the selected fields are not valid UTF-8 text. JSON shows them as "
                                  "their display text, and their bytes are lost."), [this] {
        // The text is built only once the copy goes ahead, from the selection at that moment.
        QApplication::clipboard()->setText(jsonCopyText());
    });
}

void HashKeyView::copyAsHMSET() { QApplication::clipboard()->setText(hmsetCopyText()); }

} // namespace dravo
