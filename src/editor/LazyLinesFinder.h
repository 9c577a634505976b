#pragma once

#include "editor/TextFinder.h"

#include <QPointer>

#include <atomic>
#include <memory>

namespace dravo {

class LazyLineView;

// Find over a LazyLineView's text. The search reads the source line by line
// on Qt's thread pool (a line is asked for whole, never the whole text) with
// TextSearch's rules, so a match lies within one line. A newer request or a
// new text stops the search running and drops its result.
class LazyLinesFinder : public TextFinder {
    Q_OBJECT
public:
    explicit LazyLinesFinder(LazyLineView* view, QObject* parent = nullptr);
    ~LazyLinesFinder() override;

    void findNext() override { find(false); }
    void findPrevious() override { find(true); }
    QString selectionToFind() const override;
    bool isSearching() const override { return searching_; }
    // Drops the request running (the view's text changed).
    void cancel();

private:
    void find(bool backward);

    QPointer<LazyLineView> view_;
    // The request whose result counts; searches of others stop.
    std::shared_ptr<std::atomic<quint64>> generation_ = std::make_shared<std::atomic<quint64>>(0);
    bool searching_ = false;
};

}  // namespace dravo
