#pragma once

#include <QWidget>

class QButtonGroup;
class QMenu;
class QToolButton;

namespace dravo {

// A row of segments. Choosing a segment that has a menu only shows the menu;
// choosing any other fires segmentTriggered.
class SegmentedControlWithMenu : public QWidget {
    Q_OBJECT
  public:
    explicit SegmentedControlWithMenu(QWidget* parent = nullptr);

    int addSegment(const QString& label, const QIcon& icon = {});
    // The menu stays owned by the caller.
    void setMenu(int segment, QMenu* menu);
    QMenu* menu(int segment) const;
    int segmentCount() const;
    QToolButton* segmentButton(int segment) const;

  signals:
    void segmentTriggered(int segment);

  private:
    QList<QToolButton*> buttons_;
};

}  // namespace dravo
