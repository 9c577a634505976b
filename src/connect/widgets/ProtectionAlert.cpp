#include "connect/widgets/ProtectionAlert.h"

#include "platform/NestedLoopGuard.h"

#include <QApplication>
#include <QColor>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "connect/ProtectionConfirmer.h"
#include "connect/widgets/ProtectionAlertConfirmer.h"

namespace dravo {

namespace {

const QFont& commandFont() {
    static const QFont font = [] {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(QApplication::font().pointSizeF());
        fixed.setWeight(QFont::Normal);
        return fixed;
    }();
    return font;
}

}  // namespace

ProtectionAlert::ProtectionAlert(QWidget* parent)
    : QDialog(parent), description_(new QLabel(this)), textView_(new QTextEdit(this)) {
    setObjectName(QStringLiteral("protectionAlert"));
    setWindowTitle(tr("Protected Connection"));
    setWindowModality(Qt::ApplicationModal);
    resize(520, 260);

    auto* message =
        new QLabel(tr("This connection is in alert mode. Do you want to send these commands?"), this);
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setWordWrap(true);

    // The action in words comes first, then the commands as they will be
    // sent. Plain text: a name is never read as markup.
    description_->setObjectName(QStringLiteral("descriptionLabel"));
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = description_->font();
    bold.setBold(true);
    description_->setFont(bold);
    description_->hide();

    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setReadOnly(true);
    textView_->setLineWrapMode(QTextEdit::NoWrap);

    auto* buttons = new QDialogButtonBox(this);
    auto* sendButton = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    auto* cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Return must not send by accident: Cancel is the default.
    cancelButton->setDefault(true);
    connect(sendButton, &QPushButton::clicked, this, &ProtectionAlert::send);
    connect(cancelButton, &QPushButton::clicked, this, &ProtectionAlert::cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(description_);
    layout->addWidget(message);
    layout->addWidget(textView_, 1);
    layout->addWidget(buttons);
}

void ProtectionAlert::setCommands(const std::vector<ProtectedCommand>& commands) {
    textView_->clear();
    QTextCursor cursor(textView_->document());
    // One edit: the document is laid out once, not after every run.
    cursor.beginEditBlock();
    const bool dark = textView_->palette().color(QPalette::Base).lightness() < 128;
    for (const auto& run :
         formatProtectedCommands(commands, dark ? NamedAssets::Appearance::dark : NamedAssets::Appearance::light)) {
        QTextCharFormat format;
        format.setFont(commandFont());
        if (run.color)
            format.setForeground(QColor(run.color->red, run.color->green, run.color->blue, run.color->alpha));
        else
            format.setForeground(palette().color(QPalette::Text));
        cursor.insertText(run.text, format);
    }
    cursor.endEditBlock();
    // Opened at the start of the text: the command's name, not the end of a
    // long line, is in view.
    textView_->moveCursor(QTextCursor::Start);
}

void ProtectionAlert::setDescription(const QString& description) {
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

void ProtectionAlert::send() { done(1); }

void ProtectionAlert::cancel() { done(0); }

int ProtectionAlertConfirmer::confirm(const std::vector<ProtectedCommand>& commands) {
    return confirmAction(QString(), commands);
}

int ProtectionAlertConfirmer::confirmAction(const QString& description,
                                            const std::vector<ProtectedCommand>& commands) {
    ProtectionAlert alert(QApplication::activeWindow());
    alert.setDescription(description);
    alert.setCommands(commands);
    // reject() (Escape, the close button) ends with 0 as well: only Send agrees.
    NestedLoopScope nested;
    return alert.exec();
}

}  // namespace dravo
