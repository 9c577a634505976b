/*
 * Turns phrase changes into queries to the data source and hands the results to the view. Typing
 * restarts a timer that ends in showItems, while a key about to use the list skips the wait. Both
 * paths share filterPhrase_, the wanted phrase, and shownPhrase_, the one last displayed.
 */
#include "app/FilterInteractor.h"

#include <QTimer>

namespace dravo {

namespace {

class MainLoopFilterTimer : public FilterTimer {
public:
    MainLoopFilterTimer()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The action is taken out before it runs, so it may call start again without its new
            // action being cleared.
            if (auto action = std::exchange(action_, nullptr))
                action();
        });
    }
    void start(int milliseconds, std::function<void()> action) override
    {
        action_ = std::move(action);
        timer_.start(milliseconds);
    }
    void cancel() override
    {
        timer_.stop();
        action_ = nullptr;
    }

private:
    QTimer timer_;
    std::function<void()> action_;
};

} // namespace

std::unique_ptr<FilterTimer> makeMainLoopFilterTimer()
{
    return std::make_unique<MainLoopFilterTimer>();
}

FilterInteractor::FilterInteractor(FilteredItemView& view, std::weak_ptr<FloatingFilterContentDataSource> dataSource,
                                   std::unique_ptr<FilterTimer> timer)
    : view_(view), dataSource_(std::move(dataSource)), timer_(std::move(timer))
{
    // The flag tells a view that was never a QObject from one since destroyed; the QPointer is
    // null in both cases.
    if (auto* object = dynamic_cast<QObject*>(&view)) {
        viewObject_ = object;
        viewIsObject_ = true;
    }
    showItems();
}

FilterInteractor::~FilterInteractor()
{
    // The pending action captures this.
    timer_->cancel();
}

void FilterInteractor::filterDidChange(const QString& text)
{
    filterPhrase_ = text;
    timer_->start(debounceMilliseconds, [this] { showItems(); });
}

void FilterInteractor::filterWillBeUsed(const QString& text)
{
    filterPhrase_ = text;
    // With "" shown and "ab" typed 50 ms ago, the phrases differ, so the query runs now instead of
    // 100 ms later.
    if (shownPhrase_ == text)
        return;
    timer_->cancel();
    showItems();
}

void FilterInteractor::showItems()
{
    const auto dataSource = dataSource_.lock();
    if (!dataSource || (viewIsObject_ && !viewObject_))
        return;
    view_.displayItems(dataSource->itemsForPhrase(filterPhrase_));
    shownPhrase_ = filterPhrase_;
}

} // namespace dravo
