#pragma once

#include <QPointer>
#include <QWidget>

namespace dravo {

// The content area of a key-browser window: shows exactly one child, which
// fills it and follows its size. A replaced child is deleted.
class ContainerViewController : public QWidget {
    Q_OBJECT
public:
    explicit ContainerViewController(QWidget* parent = nullptr);

    QWidget* contentViewController() const { return content_; }
    void setContentViewController(QWidget* child);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> content_;
};

// The content area before anything was opened.
class EmptyStatusViewController : public QWidget {
    Q_OBJECT
public:
    explicit EmptyStatusViewController(QWidget* parent = nullptr);
};

} // namespace dravo
