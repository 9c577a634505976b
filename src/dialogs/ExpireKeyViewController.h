#pragma once

#include "browser/KeyContentHost.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace dravo {

// The units of the expire sheet: title and seconds.
struct ExpiryUnit {
    QString title;
    qint64 seconds;
};
const std::vector<ExpiryUnit>& expiryUnits();

// The seconds an entry stands for: an optional sign and digits only, within
// the signed 64-bit range both before and after the unit is applied; none
// for anything else (fractions, blanks, letters, overflow).
std::optional<qint64> parseExpirySeconds(const QString& text, qint64 unitSeconds);

// Sets (EXPIRE) or removes (PERSIST) the time to live of the key a value view
// shows; an expiry of 0 or less deletes the key, so it is asked for first.
// Announces "keyTTLChanged" with the key's context, or "keyDeleted" when the
// expiry deleted the key or found it gone.
class ExpireKeyViewController : public QDialog {
    Q_OBJECT
public:
    // expiredAt: -2 missing, -1 no expiry, else seconds since 1970; none when unknown.
    ExpireKeyViewController(KeyContentContext context, std::optional<qint64> expiredAt, QWidget* parent = nullptr,
                            qint64 nowSeconds = -1);

    QLineEdit* textField() const { return textField_; }
    QComboBox* unitPopUpButton() const { return unitPopUpButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* persistButton() const { return persistButton_; }

    void saveButtonClicked();
    void persistButtonClick();

private:
    // `confirmed`: the user agreed to the deletion an expiry of 0 or less is.
    void sendExpire(qint64 seconds, bool confirmed);
    // What follows a reply is done whether or not the sheet still shows
    // (`self` null or hidden: the user pressed Cancel while the command was
    // on its way, or the sheet went with its view): the key lists and the
    // view follow, and the window tells what became of it.
    // The expiry was set or removed (`done` says which, in words).
    static void succeeded(QPointer<ExpireKeyViewController> self, const KeyContentContext& written,
                          const QString& done);
    // The server deleted the key for an expiry of 0 or less.
    static void deleted(QPointer<ExpireKeyViewController> self, const KeyContentContext& written);
    // PERSIST changed nothing: the key has no expiry, or is gone.
    static void persistFoundNoExpiry(QPointer<ExpireKeyViewController> self, const KeyContentContext& written);
    // The key is gone: the user is told, and it leaves the key lists.
    static void foundMissing(QPointer<ExpireKeyViewController> self, const KeyContentContext& written);
    static QString noExpiryText(const KeyContentContext& written);

    KeyContentContext context_;
    QLineEdit* textField_;
    QComboBox* unitPopUpButton_;
    QPushButton* saveButton_;
    QPushButton* persistButton_;
    QPushButton* cancelButton_;
};

} // namespace dravo
