/*
 * Collects the id and the lines of one new stream entry and hands them to the callback as a list
 * of strings. Save is off until the content box holds text. On saving, the id falls back to "*",
 * the text is cut into lines, and the sheet waits for the callback's future.
 */
#include "dialogs/StreamAddRowViewController.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

StreamAddRowViewController::StreamAddRowViewController(QWidget* parent) : ModalSheet(parent)
{
    setObjectName(QStringLiteral("streamAddRowSheet"));
    setSaveShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    auto* layout = contentLayout();
    layout->setSpacing(8);
    layout->addWidget(new QLabel(tr("ID:"), this));
    idField_ = new QLineEdit(this);
    idField_->setObjectName(QStringLiteral("fieldTextField"));
    idField_->setPlaceholderText(QStringLiteral("* ") + tr("(auto-generate)"));
    layout->addWidget(idField_);
    layout->addSpacing(12);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(new QLabel(tr("Content:"), this));
    content_ = new QPlainTextEdit(this);
    content_->setObjectName(QStringLiteral("contentField"));
    content_->setPlaceholderText(QStringLiteral("Field 1\nValue 1\nField 2\nValue 2\n..."));
    content_->setMinimumSize(500, 120);
    content_->setMaximumHeight(500);
    // Tab moves on instead of typing a tab into the entry.
    content_->setTabChangesFocus(true);
    layout->addWidget(content_);
    finishButtons();
    saveButton()->setEnabled(false);
    connect(content_, &QPlainTextEdit::textChanged, this,
            [this] { setSaveEnabled(!content_->toPlainText().isEmpty()); });
}

QString StreamAddRowViewController::entryID() const
{
    // Only a truly empty id becomes "*": a single space is sent as a space.
    const QString id = idField_->text();
    return id.isEmpty() ? QStringLiteral("*") : id;
}

QStringList StreamAddRowViewController::splitLines(const QString& text)
{
    QStringList lines;
    QString current;
    // Goes by UTF-16 unit, which is enough because no break character needs a surrogate pair. For
    // "a", CR, LF, LF, "b": CR ends "a" and swallows its LF, the second LF ends an empty line,
    // which is dropped, and "b" is added after the loop, giving "a", "b".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool isBreak = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 ||
                             c == 0x2029 || c == QChar::ParagraphSeparator;
        if (!isBreak) {
            current.append(text.at(i));
            continue;
        }
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        if (!current.isEmpty())
            lines.append(current);
        current.clear();
    }
    // Text that does not end in a break still has its last line waiting here.
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

void StreamAddRowViewController::save()
{
    // Without a callback there is nobody to send to; while a save is under way, a repeated Ctrl+S
    // must not add the entry twice.
    if (!callback || isSaving())
        return;
    awaitSave(callback(entryID(), splitLines(content_->toPlainText())));
}

} // namespace dravo
