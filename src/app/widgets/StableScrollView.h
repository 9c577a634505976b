#pragma once

#include <QScrollArea>

namespace dravo {

// A scroll area that stays where it is until its owner allows scrolling
// (the code editor, so the view does not jump while its text is first laid out).
class StableScrollView : public QScrollArea {
    Q_OBJECT
  public:
    explicit StableScrollView(QWidget* parent = nullptr);

    bool isScrollingAllowed() const { return allowed_; }
    void setScrollingAllowed(bool allowed) { allowed_ = allowed; }

  protected:
    void scrollContentsBy(int dx, int dy) override;

  private:
    bool allowed_ = false;
    bool restoring_ = false;
};

}  // namespace dravo
