/*
 * Connects the paged table to a stream's commands: one StreamKeyRequests serves as the table's
 * delegate and also sends the entries added through the shared sheet.
 */
#include "values/StreamKeyView.h"

#include "platform/MainThreadExecutor.h"
#include "values/CollectionSheets.h"
#include "values/PagedCollectionModel.h"

#include <QPointer>

namespace dravo {

StreamKeyView::StreamKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : PagedCollectionView(context,
                          Setup{QStringLiteral("ID"), SortingBehavior::supported, NameColumnBehavior::readOnly(), true,
                                140},
                          std::move(prompts), parent),
      requests_(std::make_unique<StreamKeyRequests>(context))
{
    setObjectName(QStringLiteral("streamKeyView"));
    setDelegate(requests_.get());
}

StreamKeyView::~StreamKeyView() = default;

void StreamKeyView::addRow()
{
    // With no sheet opener set, adding a row does nothing.
    if (!CollectionSheets::shared().openStreamEntry)
        return;
    // The sheet may submit after this view is gone; the callback then returns nullopt and sends no
    // XADD. Otherwise the sheet gets the future that reloadAfter makes from the XADD.
    QPointer<StreamKeyView> self(this);
    CollectionSheets::shared().openStreamEntry(StreamEntrySheetRequest{
        this, [self](const QString& entryId, const QStringList& lines) -> SheetFuture {
            if (!self)
                return std::nullopt;
            return self->reloadAfter(self->requests_->addEntry(entryId, lines));
        },
        context()});
}

} // namespace dravo
