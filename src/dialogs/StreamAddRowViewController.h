#pragma once

#include "dialogs/ModalSheet.h"
#include "values/CollectionSheets.h"

class QLineEdit;
class QPlainTextEdit;

namespace dravo {

// The sheet that adds one stream entry: an optional id ("*" when empty) and
// the entry as plain lines, field, value, field, value … Save (Ctrl+S;
// Return is a line break) hands the id and the non-empty lines, exactly as
// typed, to the stream view's callback; pairing them is the server's job.
class StreamAddRowViewController : public ModalSheet {
    Q_OBJECT
public:
    explicit StreamAddRowViewController(QWidget* parent = nullptr);

    std::function<SheetFuture(const QString& entryId, const QStringList& lines)> callback;

    // The id to send: the text as typed (not trimmed), "*" when empty.
    QString entryID() const;
    QLineEdit* fieldTextField() const { return idField_; }
    QPlainTextEdit* contentField() const { return content_; }

    // Lines split at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029; empty
    // lines dropped, the others kept as typed.
    static QStringList splitLines(const QString& text);

    void triggerSave() { save(); }

protected:
    void save() override;

private:
    QLineEdit* idField_;
    QPlainTextEdit* content_;
};

} // namespace dravo
