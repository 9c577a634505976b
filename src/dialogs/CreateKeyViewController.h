#pragma once

#include "browser/KeyActionServices.h"
#include "dialogs/ModalSheet.h"
#include "values/CheckedServerWrite.h"
#include "values/SheetWrite.h"

#include <QPointer>

class QLabel;
class QLineEdit;

namespace dravo {

// The command that creates a key of the sheet's kind: placeholder content
// for a type, RESTORE for a dump payload, SET for raw bytes. Every form is
// one step that leaves a key that appeared meanwhile unchanged (SET … NX,
// RESTORE without REPLACE, and for the collections a script that writes
// the placeholder only while the key does not exist); none for types that
// cannot be created here.
struct CreateKeyCommand {
    QString command;
    RedisArgs args;
    // The script's form, sent as a checked write (a transaction where the
    // server refuses scripts) instead of the command.
    std::optional<CheckedServerWrite> checked = std::nullopt;
};
std::optional<CreateKeyCommand> createKeyCommand(const CreateKeyType& type, const QByteArray& name);
// Whether the creation's reply says the name was taken after all (nothing
// was overwritten then).
bool createReplyFoundKey(const CreateKeyType& type, const vantor::RESPValue& reply);

// Asks for a key name and creates the key in the key list's database; a
// taken name is refused. Announces the key with "keyCreated".
class CreateKeyViewController : public ModalSheet {
    Q_OBJECT
public:
    CreateKeyViewController(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                            WeakKeyUIActionDelegate delegate, QWidget* parent = nullptr);

    QLineEdit* textField() const { return textField_; }

protected:
    QString saveButtonTitle() const override;
    void save() override;

private:
    void createKey(const QByteArray& name);
    // The key was made: done whether or not the sheet still shows (null or
    // hidden: the user pressed Cancel while it was on its way).
    static void didCreateKey(QPointer<CreateKeyViewController> self, const SheetWrite& written,
                             const CreateKeyType& type, std::optional<qint64> windowId);
    static Alert alreadyExistsAlert();
    // What a creation of `name` writes, told over the window once the sheet has gone.
    SheetWrite writeOf(const QByteArray& name) const;

    std::shared_ptr<AuditableRedis> redis_;
    CreateKeyType type_;
    WeakKeyUIActionDelegate delegate_;
    // The key list's database when the sheet opened: the key is made there.
    std::optional<qint64> db_;
    QString configId_;
    std::optional<qint64> windowId_;
    QLabel* label_;
    QLineEdit* textField_;
};

} // namespace dravo
