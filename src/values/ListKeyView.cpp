#include "values/ListKeyView.h"

#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionCopyText.h"
#include "values/CollectionSheets.h"
#include "values/PagedCollectionModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>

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

ListKeyView::ListKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : PagedCollectionView(context,
                          Setup{tr("Index"), SortingBehavior::supported, NameColumnBehavior::readOnly(), true, 50},
                          std::move(prompts), parent),
      requests_(std::make_unique<ListKeyRequests>(context))
{
    setObjectName(QStringLiteral("listKeyView"));
    setDelegate(requests_.get());
}

ListKeyView::~ListKeyView() = default;

void ListKeyView::buildRowMenu(QMenu* menu)
{
    PagedCollectionView::buildRowMenu(menu);
    QMenu* copyMenu = new QMenu(tr("Copy Selection As"), menu);
    copyMenu->addAction(tr("JSON"), this, &ListKeyView::copyAsJSON);
    copyMenu->addAction(tr("LPUSH Command"), this, &ListKeyView::copyAsLPUSH);
    // After "Copy Content", before the separator and the delete item.
    menu->insertMenu(menu->actions().at(1), copyMenu);
}

void ListKeyView::addRow()
{
    if (!CollectionSheets::shared().openAddRow)
        return;
    QPointer<ListKeyView> self(this);
    CollectionSheets::shared().openAddRow(AddRowSheetRequest{
        AddRowSheetRequest::Kind::list, this, context().configId, matchedRule,
        [self](const AddRowInput& input) -> SheetFuture {
            if (!self)
                return std::nullopt;
            return self->reloadAfter(self->requests_->push(input.choice == 0, input.value));
        }});
}

QString ListKeyView::jsonCopyText() const
{
    return jsonArrayCopyText(contentsOf(selectedFields())).value_or(QString());
}

QString ListKeyView::lpushCopyText() const
{
    return commandCopyText(QStringLiteral("LPUSH"), context().name, contentsOf(selectedFields()));
}

void ListKeyView::copyAsJSON()
{
    confirmJSONCopy(false, tr("Some of the selected elements are not valid UTF-8 text. JSON shows them as "
                                   "their display text, and their bytes are lost."), [this] {
        QApplication::clipboard()->setText(jsonCopyText());
    });
}

void ListKeyView::copyAsLPUSH()
{
    QApplication::clipboard()->setText(lpushCopyText());
}

} // namespace dravo
