#pragma once

#include "app/FilterInteractor.h"
#include "app/ItemsViewController.h"

#include <functional>
#include <memory>

class QWidget;

namespace dravo {

class FilterWindowController;

// Passes picked items to a function.
class CallbackWrapper : public QObject, public ItemSelectionDelegate {
    Q_OBJECT
public:
    using SelectionCallback = std::function<void(const QList<FloatingFilterModule::Item>& items)>;
    explicit CallbackWrapper(SelectionCallback callback) : selectionCallback(std::move(callback)) {}
    void itemsSelected(const QList<FloatingFilterModule::Item>& items) override;

    SelectionCallback selectionCallback;
};

namespace FloatingFilterModule {

// Shows the quick-open window over `dataSource` (held weakly: whoever
// picks must keep it, usually the callback), centred on the screen of
// `anchor` and a little below the middle, with the typing focus in its
// field. A pick closes the window, then calls the callback. The window and
// its helpers live until it closes; showing another closes it. `timer`
// replaces the typing pause's timer (tests).
FilterWindowController* show(const std::shared_ptr<FloatingFilterContentDataSource>& dataSource,
                             const QString& placeholder, bool floating, bool closeOnResignKey,
                             CallbackWrapper::SelectionCallback callback, QWidget* anchor = nullptr,
                             std::unique_ptr<FilterTimer> timer = nullptr);

// Where the window goes within the screen's available area: centred, then
// moved down by half of (its height - 30).
QPoint placement(const QRect& screenArea, const QSize& windowSize);

} // namespace FloatingFilterModule
} // namespace dravo
