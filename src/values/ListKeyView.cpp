/*
 * Joins the generic element table with the list commands. The table reaches requests_ through the
 * delegate set in the constructor, while addRow opens the shared sheet and sends its input to
 * push. The future of that write goes through reloadAfter back to the sheet.
 */
#include "values/ListKeyView.h"

#include "platform/MainThreadExecutor.h"
#include "values/CollectionSheets.h"
#include "values/PagedCollectionModel.h"

#include <QPointer>

namespace dravo {

ListKeyView::ListKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : ElementCollectionView(context, Setup{tr("Index"), SortingBehavior::supported, NameColumnBehavior::readOnly(), true, 50},
                            std::move(prompts), QStringLiteral("LPUSH"),
                            tr("Some of the selected elements are not valid UTF-8 text. JSON shows them as "
                               "their display text, and their bytes are lost."),
                            parent),
      requests_(std::make_unique<ListKeyRequests>(context))
{
    setObjectName(QStringLiteral("listKeyView"));
    setDelegate(requests_.get());
}

ListKeyView::~ListKeyView() = default;

void ListKeyView::addRow()
{
    if (!CollectionSheets::shared().openAddRow)
        return;
    QPointer<ListKeyView> self(this);
    CollectionSheets::shared().openAddRow(AddRowSheetRequest{
        AddRowSheetRequest::Kind::list, this, context().configId, matchedRule,
        [self](const AddRowInput& input) -> SheetFuture {
            // The sheet's callback may outlast the view, in which case nothing is pushed.
            if (!self)
                return std::nullopt;
            // Choice 0 adds at the end of the list (RPUSH), any other at the start (LPUSH).
            return self->reloadAfter(self->requests_->push(input.choice == 0, input.value));
        },
        context()});
}

} // namespace dravo
