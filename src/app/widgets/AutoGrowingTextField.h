#pragma once

#include <QLineEdit>
#include <optional>

namespace dravo {

// A line edit whose preferred width follows its text: while editing the text
// width plus a small margin, otherwise the width of the last text set.
class AutoGrowingTextField : public QLineEdit {
    Q_OBJECT
  public:
    static constexpr int rightMargin = 5;

    explicit AutoGrowingTextField(QWidget* parent = nullptr);

    // Sets the text and, when not editing, remembers its size.
    void setStringValue(const QString& text);
    bool isEditing() const { return editing_; }
    QSize textSize(const QString& text) const;
    QSize sizeHint() const override;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool editing_ = false;
    std::optional<QSize> lastSize_;
};

}  // namespace dravo
