/*
 * Fills the three openers of the shared CollectionSheets with functions that build and show the
 * real dialogs. Each opener creates the sheet under the request's parent, hands it the callback
 * and the written key, and calls present() last, so the sheet is fully set up before it appears.
 * It has to run before a view uses one of the openers.
 */
#include "dialogs/CollectionSheetsInstaller.h"

#include "dialogs/AddRowViewControllers.h"
#include "dialogs/StreamAddRowViewController.h"

namespace dravo {

void installCollectionSheets()
{
    CollectionSheets& sheets = CollectionSheets::shared();
    // The request comes by value, so its callback can be moved into the sheet.
    sheets.openSingleValue = [](SingleValueSheetRequest request) {
        auto* sheet = new SingleContentEditViewController(ValuePrompts::messageBoxes(), request.parent);
        sheet->configure(request.label, request.configId, request.rule, request.start);
        sheet->callback = std::move(request.callback);
        sheet->setWrittenKey(request.key);
        sheet->present();
    };
    sheets.openAddRow = [](AddRowSheetRequest request) {
        AddRowViewController* sheet = nullptr;
        switch (request.kind) {
        case AddRowSheetRequest::Kind::hash:
            sheet = new HashAddRowViewController(ValuePrompts::messageBoxes(), request.parent);
            break;
        case AddRowSheetRequest::Kind::list:
            sheet = new ListAddRowViewController(ValuePrompts::messageBoxes(), request.parent);
            break;
        case AddRowSheetRequest::Kind::sortedSet:
            sheet = new ZSetAddRowViewController(ValuePrompts::messageBoxes(), request.parent);
            break;
        }
        // The sheet gets no start value, as a new row has no content yet; the single value sheet
        // above passes request.start instead.
        sheet->configure(QObject::tr("Content"), request.configId, request.rule, std::nullopt);
        // Set through setAddCallback, not by assigning callback as the other two openers do: the
        // wrapper adds the field, list end or score to the value.
        sheet->setAddCallback(std::move(request.callback));
        sheet->setWrittenKey(request.key);
        sheet->present();
    };
    sheets.openStreamEntry = [](StreamEntrySheetRequest request) {
        auto* sheet = new StreamAddRowViewController(request.parent);
        sheet->callback = std::move(request.callback);
        sheet->setWrittenKey(request.key);
        sheet->present();
    };
}

} // namespace dravo
