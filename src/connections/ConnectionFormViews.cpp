/*
 * Provides the small widgets of the connection forms: readable labels and radio buttons, and
 * composite inputs for a colour, a secret and a file. Colours are worked out from the palette in
 * force, while painting or through ReadableColors::follow, so that they suit light and dark
 * themes. The colour and secret inputs keep their choice as the index of a combo box, which makes
 * the order of its entries part of their logic. The file input keeps a bookmark instead and
 * derives its label and buttons from it after each change.
 */
#include "connections/ConnectionFormViews.h"

#include <algorithm>

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "connect/widgets/ReadableColors.h"
#include "connections/ConnectionFormModel.h"
#include "model/ConnectionColor.h"

namespace dravo {

void makeSecondaryLabel(QLabel* label) {
    // The colour is blended from the inherited palette, not from the label's own. The label's own
    // text colour is already the result of an earlier run, and blending from it would fade the
    // text further each time.
    ReadableColors::follow(label, [](QWidget* widget, const QPalette& inherited) {
        const QColor window = inherited.color(QPalette::Window);
        // A third of the way from the text to the background, as far as it still reads.
        const QColor text = ReadableColors::readable(inherited.color(QPalette::WindowText), window,
                                                     ReadableColors::textContrast, 1.0 / 3);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, text);
        widget->setPalette(palette);
    });
}

ReadableRadioButton::ReadableRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

void ReadableRadioButton::paintEvent(QPaintEvent* event) {
    // The base class paints first, text included; the indicator drawn afterwards covers the
    // style's own.
    QRadioButton::paintEvent(event);
    // The style's indicator, painted over in colours of the palette in force:
    // some styles draw its ring barely apart from a dark window.
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, this);
    // The shorter side sets the diameter, so the indicator stays round in a rectangle that is not
    // square. A side of 16 gives a circle 15 across.
    const qreal side = std::min(area.width(), area.height());
    const QRectF circle(QPointF(area.center()) - QPointF(side / 2 - 0.5, side / 2 - 0.5),
                        QSizeF(side - 1, side - 1));
    const QPalette& colors = palette();
    const QColor window = colors.color(QPalette::Window);
    const QColor inside = colors.color(QPalette::Base);
    const QColor ring = ReadableColors::readable(colors.color(QPalette::WindowText), window,
                                                 ReadableColors::graphicContrast, 0.5);
    QColor dot = colors.color(QPalette::Highlight);
    // The highlight colour is kept while it stands out from the inside of the ring; otherwise a
    // readable colour based on the text colour takes its place.
    if (ReadableColors::contrastRatio(dot, inside) < ReadableColors::graphicContrast)
        dot = ReadableColors::readable(colors.color(QPalette::Text), inside, ReadableColors::graphicContrast);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A checked button draws its ring in the dot's colour, an unchecked one in the muted ring
    // colour.
    painter.setPen(QPen(isChecked() ? dot : ring, 1.2));
    painter.setBrush(inside);
    painter.drawEllipse(circle);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        // The last two arguments are radii: a side of 16 gives 4, so the dot is 8 across.
        painter.drawEllipse(circle.center(), side * 0.25, side * 0.25);
    }
}

ColorPickerView::ColorPickerView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 0, 0, 0);
    button_ = new QComboBox(this);
    button_->setObjectName(QStringLiteral("colorPickerButton"));
    button_->setMinimumWidth(100);
    // Entries are added in the order of connectionColors(). colorNameForIndex and
    // connectionColorIndex translate between names and these positions, so all three have to agree
    // on the order.
    for (const auto& [name, color] : connectionColors()) {
        QIcon icon;
        if (color.selectorImage) icon = QIcon(*color.selectorImage);
        button_->addItem(icon, color.title);
    }
    layout->addWidget(button_);
    layout->addStretch(1);
}

std::optional<QString> ColorPickerView::selectedColorName() const {
    return colorNameForIndex(button_->currentIndex());
}

void ColorPickerView::selectColorName(const std::optional<QString>& name) {
    const int index = connectionColorIndex(name);
    // An index past the last entry falls back to the first one.
    button_->setCurrentIndex(index < button_->count() ? index : 0);
}

PasswordInputView::PasswordInputView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("passwordTextField"));
    field_->setEchoMode(QLineEdit::Password);
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("passwordStrategyPicker"));
    // The order matters: storesInKeychain() and setStoresInKeychain() take index 0 as the keychain
    // and 1 as asking.
    picker_->addItems({tr("Store in keychain"), tr("Ask every time")});
    picker_->setMinimumWidth(120);
    layout->addWidget(field_, 1);
    layout->addWidget(picker_);
    // `activated` is sent for a choice by the user, not for setCurrentIndex(). Setting the
    // strategy from code therefore does not move the focus, and setStoresInKeychain() has to
    // enable or disable the field itself.
    connect(picker_, &QComboBox::activated, this, &PasswordInputView::strategyChange);
}

bool PasswordInputView::storesInKeychain() const { return picker_->currentIndex() == 0; }

void PasswordInputView::setStoresInKeychain(bool store) {
    picker_->setCurrentIndex(store ? 0 : 1);
    field_->setEnabled(store);
}

void PasswordInputView::strategyChange() {
    const bool store = storesInKeychain();
    field_->setEnabled(store);
    // Comes after setEnabled(), because a disabled field does not accept the focus. Text already
    // typed stays in the field when it is disabled.
    if (store) field_->setFocus();
}

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    // With the Ignored policy the layout disregards the hinted width, so a long path cannot widen
    // the form.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    text_ = text;
    // The size hint depends on the text, so the layout has to be told as well; a change of error
    // style needs just a repaint.
    updateGeometry();
    update();
}

void ElidedLabel::setErrorStyle(bool error) {
    error_ = error;
    update();
}

QColor ElidedLabel::textColor() const {
    if (!error_) return palette().color(QPalette::WindowText);
    // The red is a starting point that is strengthened against the background until it reads. It
    // is worked out at each call, so nothing has to be refreshed after a theme switch.
    return ReadableColors::strengthened(QColor(0xd7, 0x00, 0x15), palette().color(backgroundRole()),
                                        ReadableColors::textContrast);
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(textColor());
    // Elided to the current width at each paint; text_ keeps the full text, so widening the label
    // brings the hidden part back.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
}

PrivateKeyPickView::PrivateKeyPickView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    label_ = new ElidedLabel(this);
    label_->setObjectName(QStringLiteral("filePathLabel"));
    pickButton_ = new QPushButton(this);
    pickButton_->setObjectName(QStringLiteral("pickButton"));
    // Push buttons in a dialog are auto-default, so Return could otherwise press one of these
    // instead of the form's own default button.
    pickButton_->setAutoDefault(false);
    clearButton_ = new QPushButton(tr("Clear"), this);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    clearButton_->setAutoDefault(false);
    layout->addWidget(label_, 1);
    layout->addWidget(pickButton_);
    layout->addWidget(clearButton_);
    // Takes the room of a hidden label, so the buttons keep their size.
    layout->addStretch(0);
    // Picking is just announced: whoever handles the signal chooses the file and passes it to
    // setBookmark(). Clearing needs no help and is done here, without a signal.
    connect(pickButton_, &QPushButton::clicked, this, &PrivateKeyPickView::pickRequested);
    connect(clearButton_, &QPushButton::clicked, this, [this] { setBookmark(std::nullopt); });
    refresh();
}

void PrivateKeyPickView::setBookmark(std::optional<Bookmark> bookmark) {
    bookmark_ = std::move(bookmark);
    refresh();
}

void PrivateKeyPickView::refresh() {
    const FilePickerState state = FilePickerState::of(bookmark_);
    label_->setText(state.label);
    // The path may be elided, so the tooltip gives it in full. Other states get an empty tooltip,
    // which also removes that of an earlier file.
    label_->setToolTip(state.kind == FilePickerState::Kind::file ? state.label : QString());
    label_->setErrorStyle(state.labelIsError);
    label_->setVisible(state.kind != FilePickerState::Kind::empty);
    pickButton_->setText(state.pickTitle);
    clearButton_->setVisible(state.clearVisible);
}

}  // namespace dravo
