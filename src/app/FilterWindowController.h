#pragma once

#include "app/FilterInteractor.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace dravo {

class ArrowKeyableTextField;
class ItemsViewController;

// The filter field of the quick-open window: its placeholder and the
// phrase's changes, passed to the filter-change delegate.
class FilterViewController : public QWidget {
    Q_OBJECT
public:
    explicit FilterViewController(QWidget* parent = nullptr);

    ArrowKeyableTextField* filterTextField() const { return filterTextField_; }
    void setPlaceholderText(const QString& text);
    QString placeholderText() const;
    // Held weakly when it is an object; may be null.
    void setFilterChangeDelegate(FilterChangeDelegate* delegate);
    // Text typed while the field was not focused lands in it.
    void insertText(const QString& text);

private:
    void notifyFilterChange();
    void notifyFilterUse();

    ArrowKeyableTextField* filterTextField_ = nullptr;
    FilterChangeDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
    bool delegateIsObject_ = false;
};

// The quick-open window: a small floating panel with the filter field over
// the list of items. While no row is chosen, the best match of a typed
// phrase is selected, so Return opens what the hint offers; the empty
// phrase selects nothing. Return and the arrows act on the list of the
// phrase as typed at that moment, asked for first when its pause in typing
// has not come yet. Escape closes it, and so does losing the focus
// when asked to. Main thread only.
class FilterWindowController : public QWidget, public FilteredItemView {
    Q_OBJECT
public:
    explicit FilterWindowController(QWidget* parent = nullptr);
    ~FilterWindowController() override;

    // Floating keeps the panel above other windows.
    void configure(const QString& placeholder, bool floating, bool closeOnResignKey);

    FilterViewController* filterViewController() const { return filterViewController_; }
    ItemsViewController* itemsViewController() const { return itemsViewController_; }
    QLabel* noResultsLabel() const { return noResultsLabel_; }

    void displayItems(const QList<FloatingFilterModule::Item>& items) override;
    void insertText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    FilterViewController* filterViewController_ = nullptr;
    ItemsViewController* itemsViewController_ = nullptr;
    QLabel* noResultsLabel_ = nullptr;
    bool closeOnResignKey_ = false;
    bool wasActive_ = false;
    QPoint dragOffset_;
};

} // namespace dravo
