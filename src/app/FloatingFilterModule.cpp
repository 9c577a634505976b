/*
 * Opens the quick-open window and wires it to a data source and a callback. show creates the
 * window, an interactor that feeds it items and a wrapper that receives picks, then gives all
 * three to the window holding service. The window knows the two helpers only by raw pointer, so
 * the held payload is what keeps them alive.
 */
#include "app/FloatingFilterModule.h"

#include "app/FilterWindowController.h"
#include "app/WindowHoldingService.h"

#include <QGuiApplication>
#include <QScreen>

namespace dravo {

void CallbackWrapper::itemsSelected(const QList<FloatingFilterModule::Item>& items)
{
    // The callback may release this wrapper (closing the window does): run a copy.
    const SelectionCallback callback = selectionCallback;
    if (callback)
        callback(items);
}

namespace FloatingFilterModule {

QPoint placement(const QRect& screenArea, const QSize& windowSize)
{
    // A 560 by 360 window on a 1920 by 1080 area at the origin is centred at (680, 360). The shift
    // adds (360 - 30) * 0.5 = 165, giving (680, 525).
    const QPoint centred(screenArea.left() + (screenArea.width() - windowSize.width()) / 2,
                         screenArea.top() + (screenArea.height() - windowSize.height()) / 2);
    return centred + QPoint(0, int((windowSize.height() - 30) * 0.5));
}

FilterWindowController* show(const std::shared_ptr<FloatingFilterContentDataSource>& dataSource,
                             const QString& placeholder, bool floating, bool closeOnResignKey,
                             CallbackWrapper::SelectionCallback callback, QWidget* anchor,
                             std::unique_ptr<FilterTimer> timer)
{
    auto* window = new FilterWindowController;
    window->configure(placeholder, floating, closeOnResignKey);

    // Without an anchor, or when it has no screen, the primary screen is used. If that is null
    // too, the window is not moved.
    QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (screen)
        window->move(placement(screen->availableGeometry(), window->size()));

    // The constructor already queries the empty phrase, so the list is filled before the window is
    // shown.
    auto interactor = std::make_shared<FilterInteractor>(*window, dataSource,
                                                         timer ? std::move(timer) : makeMainLoopFilterTimer());
    // A pick closes the window first, then runs the caller's callback.
    QPointer<FilterWindowController> guard(window);
    // The guard turns null if the window is destroyed before a pick arrives; the callback still
    // runs then.
    auto wrapper = std::make_shared<CallbackWrapper>(
        [guard, callback = std::move(callback)](const QList<FloatingFilterModule::Item>& items) {
            if (guard)
                guard->close();
            if (callback)
                callback(items);
        });
    window->filterViewController()->setFilterChangeDelegate(interactor.get());
    window->itemsViewController()->setItemSelectionDelegate(wrapper.get());

    // Replaces (and closes) a quick-open window that is already shown.
    WindowHoldingService::shared().hold(WindowHoldingService::Payload{window, std::make_pair(interactor, wrapper)});

    window->show();
    window->raise();
    window->activateWindow();
    window->filterViewController()->filterTextField()->setFocus();
    return window;
}

} // namespace FloatingFilterModule
} // namespace dravo
