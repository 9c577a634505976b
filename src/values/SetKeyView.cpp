/*
 * Sets up the generic element table for a set, with the name column hidden and sorting
 * unsupported, and connects it to its own `SetKeyRequests`. Adding goes through the shared single
 * value sheet, whose answer is sent as an SADD and followed by a reload.
 */
#include "values/SetKeyView.h"

#include "platform/MainThreadExecutor.h"
#include "values/CollectionSheets.h"
#include "values/PagedCollectionModel.h"

#include <QPointer>

namespace dravo {

SetKeyView::SetKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : ElementCollectionView(context, Setup{QString(), SortingBehavior::unsupported, NameColumnBehavior::hidden(), true, 120},
                            std::move(prompts), QStringLiteral("SADD"),
                            tr("Some of the selected members are not valid UTF-8 text. JSON shows them as "
                               "their display text, and their bytes are lost."),
                            parent),
      requests_(std::make_unique<SetKeyRequests>(context))
{
    setObjectName(QStringLiteral("setKeyView"));
    // The base gets a plain pointer; this view owns the requests.
    setDelegate(requests_.get());
}

SetKeyView::~SetKeyView() = default;

void SetKeyView::addRow()
{
    // Without a registered sheet opener, adding does nothing.
    if (!CollectionSheets::shared().openSingleValue)
        return;
    QPointer<SetKeyView> self(this);
    CollectionSheets::shared().openSingleValue(SingleValueSheetRequest{
        this, tr("Content"), context().configId, matchedRule, std::nullopt,
        [self](const QByteArray& value) -> SheetFuture {
            // The sheet may answer after the view is deleted; then nothing is sent.
            if (!self)
                return std::nullopt;
            return self->reloadAfter(self->requests_->add(value));
        },
        context()});
}

} // namespace dravo
