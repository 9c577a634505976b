/*
 * Builds a dialog with a fixed-pitch, read-only text view above a Close button. The constructor
 * leaves the view empty; the text goes in through textView().
 */
#include "server/ClientRawLogViewController.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

ClientRawLogViewController::ClientRawLogViewController(QWidget* parent)
    : QDialog(parent), textView_(new QPlainTextEdit), button_(new QPushButton(tr("Close")))
{
    setObjectName(QStringLiteral("clientRawLog"));
    textView_->setObjectName(QStringLiteral("rawText"));
    button_->setObjectName(QStringLiteral("closeButton"));

    textView_->setReadOnly(true);
    textView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines wrap at the view's width, so nothing needs horizontal scrolling.
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setMinimumSize(300, 200);
    // Escape rejects a QDialog, which closes it like the button does.
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, this, &ClientRawLogViewController::closeWindow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button_);
    // Installing the layout on the dialog makes it the parent of the view and the button, which
    // were created without one, so they are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    layout->addWidget(textView_, 1);
    layout->addLayout(buttons);
}

void ClientRawLogViewController::closeWindow()
{
    // This only hides the dialog unless Qt::WA_DeleteOnClose is set on it.
    close();
}

} // namespace dravo
