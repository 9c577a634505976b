#pragma once

#include "browser/FloatingFilterItem.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace dravo {

// Told of every change of the quick-open window's phrase.
class FilterChangeDelegate {
public:
    virtual ~FilterChangeDelegate() = default;
    virtual void filterDidChange(const QString& text) = 0;
    // A key is about to act on the list (Return, the arrows): the list must
    // be that of `text` before it does, however fast the typing was.
    virtual void filterWillBeUsed(const QString& text) = 0;
};

// Shows the items of the current phrase.
class FilteredItemView {
public:
    virtual ~FilteredItemView() = default;
    virtual void displayItems(const QList<FloatingFilterModule::Item>& items) = 0;
};

// The one pending refresh of a FilterInteractor; tests fire it by hand.
class FilterTimer {
public:
    virtual ~FilterTimer() = default;
    // Replaces any pending action: `action` runs once after `milliseconds`.
    virtual void start(int milliseconds, std::function<void()> action) = 0;
    virtual void cancel() = 0;
};

// A FilterTimer on the main thread's event loop.
std::unique_ptr<FilterTimer> makeMainLoopFilterTimer();

// Asks the data source for the items of the phrase: at once for the empty
// phrase, then once per pause in typing, so a burst of keystrokes costs one
// query for the final phrase; a key that acts on the list before the pause
// has it asked for at once. Main thread only.
class FilterInteractor : public QObject, public FilterChangeDelegate {
    Q_OBJECT
public:
    // The pause, in milliseconds, after which a changed phrase is asked for.
    static constexpr int debounceMilliseconds = 150;

    // Shows the items of the empty phrase at once. The data source is held
    // weakly: once it is gone nothing is asked and the list stays.
    FilterInteractor(FilteredItemView& view, std::weak_ptr<FloatingFilterContentDataSource> dataSource,
                     std::unique_ptr<FilterTimer> timer = makeMainLoopFilterTimer());
    ~FilterInteractor() override;

    void filterDidChange(const QString& text) override;
    // Asks at once for a phrase whose query still waits for the pause.
    void filterWillBeUsed(const QString& text) override;
    void showItems();
    const QString& filterPhrase() const { return filterPhrase_; }

private:
    FilteredItemView& view_;
    // When the view is an object, whether it still exists.
    QPointer<QObject> viewObject_;
    bool viewIsObject_ = false;
    std::weak_ptr<FloatingFilterContentDataSource> dataSource_;
    std::unique_ptr<FilterTimer> timer_;
    QString filterPhrase_;
    // The phrase whose items the view shows.
    std::optional<QString> shownPhrase_;
};

} // namespace dravo
