/*
 * Builds the sheets that add a row to a hash, a list or a sorted set. The base class places a
 * caption, one extra input and a line in the value sheet's extra layout, and each subclass
 * supplies that input and reads it back in input(). setAddCallback joins the two halves: when the
 * value sheet hands over its value, the subclass adds the extra input and the opener's callback
 * gets both.
 */
#include "dialogs/AddRowViewControllers.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace dravo {

AddRowViewController::AddRowViewController(ValuePrompts prompts, const QString& label, QWidget* input,
                                           QWidget* parent)
    : SingleContentEditViewController(std::move(prompts), parent)
{
    setObjectName(QStringLiteral("addRowSheet"));
    auto* caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("addRowLabel"));
    // Stored here so that a subclass constructor, which runs after this one, can fetch its own
    // widget again through extraInput().
    input_ = input;
    input->setParent(this);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    extraLayout()->addWidget(caption);
    extraLayout()->addWidget(input);
    extraLayout()->addSpacing(12);
    extraLayout()->addWidget(line);
    extraLayout()->addSpacing(12);
}

void AddRowViewController::setAddCallback(std::function<SheetFuture(const AddRowInput&)> addCallback)
{
    // input() is called when the value is handed over, not when the callback is set, so it reads
    // what the extra input holds at that moment. Without an addCallback nothing is read and the
    // result is nullopt.
    callback = [this, addCallback = std::move(addCallback)](const QByteArray& value) -> SheetFuture {
        return addCallback ? addCallback(input(value)) : std::nullopt;
    };
}

HashAddRowViewController::HashAddRowViewController(ValuePrompts prompts, QWidget* parent)
    : AddRowViewController(std::move(prompts), tr("Field:"), new QLineEdit, parent)
{
    // The cast holds because this constructor itself passed a new QLineEdit to the base class.
    field_ = static_cast<QLineEdit*>(extraInput());
    field_->setObjectName(QStringLiteral("fieldTextField"));
}

AddRowInput HashAddRowViewController::input(const QByteArray& value) const
{
    // The 0 fills the place where the list sheet passes its chosen end.
    return AddRowInput{field_->text(), 0, value};
}

ListAddRowViewController::ListAddRowViewController(ValuePrompts prompts, QWidget* parent)
    : AddRowViewController(std::move(prompts), tr("Add to:"), new QComboBox, parent)
{
    selector_ = static_cast<QComboBox*>(extraInput());
    selector_->setObjectName(QStringLiteral("listEndSelector"));
    // The order of the two items matters, as input() passes the bare index: 0 is the tail, 1 is
    // the head. The tail, added first, is the default.
    selector_->addItem(tr("List tail") + QStringLiteral(" (RPUSH)"));
    selector_->addItem(tr("List head") + QStringLiteral(" (LPUSH)"));
    selector_->setMinimumWidth(120);
    selector_->setFocusPolicy(Qt::NoFocus);
    selector_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

AddRowInput ListAddRowViewController::input(const QByteArray& value) const
{
    return AddRowInput{QString(), selector_->currentIndex(), value};
}

ZSetAddRowViewController::ZSetAddRowViewController(ValuePrompts prompts, QWidget* parent)
    : AddRowViewController(std::move(prompts), tr("Score:"), new QLineEdit, parent)
{
    score_ = static_cast<QLineEdit*>(extraInput());
    score_->setObjectName(QStringLiteral("scoreTextField"));
}

AddRowInput ZSetAddRowViewController::input(const QByteArray& value) const
{
    // The score goes on as text; this sheet does not check that it is a number.
    return AddRowInput{score_->text(), 0, value};
}

} // namespace dravo
