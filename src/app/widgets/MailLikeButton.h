#pragma once

#include <QAbstractButton>

namespace dravo {

// A flat button with a rounded background only while hovered or pressed,
// such as the TTL button of the metadata bar. Clicks fire on release.
class MailLikeButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit MailLikeButton(QWidget* parent = nullptr);

    bool isHovered() const { return hovered_; }
    bool isClicked() const { return isDown(); }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    bool hovered_ = false;
};

}  // namespace dravo
