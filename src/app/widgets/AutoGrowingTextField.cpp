/*
 * A line edit whose size hint follows its text: the live text plus a margin while it has the
 * focus, otherwise the size measured when setStringValue last ran without focus.
 */
#include "app/widgets/AutoGrowingTextField.h"

namespace dravo {

AutoGrowingTextField::AutoGrowingTextField(QWidget* parent) : QLineEdit(parent) {
    // Layouts reuse a size hint until told it changed. textEdited reports only the user's edits,
    // so setStringValue makes this call itself.
    connect(this, &QLineEdit::textEdited, this, [this] { updateGeometry(); });
}

void AutoGrowingTextField::setStringValue(const QString& text) {
    setText(text);
    if (!editing_) lastSize_ = textSize(text);
    updateGeometry();
}

QSize AutoGrowingTextField::textSize(const QString& text) const {
    return {fontMetrics().horizontalAdvance(text), QLineEdit::sizeHint().height()};
}

QSize AutoGrowingTextField::sizeHint() const {
    const int height = QLineEdit::sizeHint().height();
    if (editing_) return {fontMetrics().horizontalAdvance(text()) + rightMargin, height};
    if (lastSize_) return *lastSize_;
    // Before a first value is set, the field asks for no width.
    return {0, height};
}

void AutoGrowingTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    editing_ = true;
    updateGeometry();
}

void AutoGrowingTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    editing_ = false;
    updateGeometry();
}

}  // namespace dravo
