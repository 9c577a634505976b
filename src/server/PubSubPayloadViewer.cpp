/*
 * Shows a byte payload either as decoded text or as a hex dump, in a text view steered by a
 * pop-up. setOriginalData only stores the bytes; reloadContent must follow for them to appear.
 * Until the user picks a viewer, each reload selects one by whether the bytes are valid UTF-8.
 */
#include "server/PubSubPayloadViewer.h"

#include "model/DisplayHelpers.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QPlainTextEdit>

namespace dravo {

QString hexDump(const QByteArray& bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    // A full line takes 10 + 48 + 1 + 18 = 77 characters plus a line break, about five per byte.
    // This is only a hint; the string can still grow.
    text.reserve(bytes.size() * 5 + 16);
    for (qsizetype line = 0; line < bytes.size(); line += 16) {
        if (line > 0)
            text += u'\n';
        text += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0'));
        QString ascii;
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const auto byte = static_cast<unsigned char>(bytes[i]);
                text += QLatin1Char(digits[byte >> 4]);
                text += QLatin1Char(digits[byte & 15]);
                text += u' ';
                ascii += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QChar(u'.');
            } else {
                // Blanks as wide as a hex pair and its space keep the ASCII column aligned on a
                // short last line.
                text += QStringLiteral("   ");
            }
            if (i == line + 7)
                text += u' ';
        }
        text += u'|' + ascii + u'|';
    }
    return text;
}

PubSubPayloadViewer::PubSubPayloadViewer(QObject* parent)
    : QObject(parent), popUp_(new QComboBox), editor_(new QPlainTextEdit)
{
    popUp_->setObjectName(QStringLiteral("viewerPopUp"));
    editor_->setObjectName(QStringLiteral("payloadView"));
    popUp_->addItem(tr("Plain"));
    popUp_->addItem(tr("Hex"));
    editor_->setReadOnly(true);
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // `activated` fires for user choices only, not for setCurrentIndex, so the automatic selection
    // in reloadContent neither sets the flag nor calls itself again.
    QObject::connect(popUp_, &QComboBox::activated, this, [this] {
        userChoseViewer_ = true;
        reloadContent();
    });
}

PubSubPayloadViewer::~PubSubPayloadViewer()
{
    // Widgets never placed have no parent to delete them.
    if (!popUp_->parent())
        delete popUp_;
    if (!editor_->parent())
        delete editor_;
}

void PubSubPayloadViewer::reloadContent()
{
    const bool text = isValidUtf8(data_);
    // Once made, the user's choice also holds for payloads loaded later.
    if (!userChoseViewer_)
        popUp_->setCurrentIndex(text ? 0 : 1);
    // Plain on bytes that are not UTF-8 replaces the invalid sequences;
    // Hex shows every byte.
    if (popUp_->currentIndex() == 0)
        editor_->setPlainText(QString::fromUtf8(data_));
    else
        editor_->setPlainText(hexDump(data_));
}

} // namespace dravo
