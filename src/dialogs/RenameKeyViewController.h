#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"
#include "dialogs/ModalSheet.h"

#include <QPointer>

class QLabel;
class QLineEdit;

namespace dravo {

// Gives one key a new name: RENAMENX on a single server (RENAME once the user
// agreed to overwrite); on a cluster PTTL, DUMP, RESTORE with the same time to
// live (REPLACE once agreed) and DEL of the old name, asked for together.
// A taken name is asked about first ("Target key exists"), and that answer is
// the action's only question; a free name asks in alert mode only. A new name
// equal to the old one sends nothing. Announces "keyRenamed"; a cluster
// rename whose copy was made and whose DEL failed announces the new key
// ("keyCreated") and says that both keys exist.
class RenameKeyViewController : public ModalSheet {
    Q_OBJECT
public:
    RenameKeyViewController(KeyContentContext context, WeakKeyUIActionDelegate delegate, QWidget* parent = nullptr);

    QLineEdit* textField() const { return textField_; }

protected:
    void save() override;

private:
    void rename(const QByteArray& newName, bool overwrite);
    void renameKey(const QByteArray& newName, bool overwrite);
    void renameClusterKey(const QByteArray& newName, bool overwrite);
    void restoreClusterKey(const QByteArray& newName, qint64 ttl, const vantor::RESPValue& payload, bool overwrite);
    void confirmOverwrite(std::function<void()> overwrite);
    // The rename was made: done whether or not the sheet still shows (null
    // or hidden: the user pressed Cancel while it was on its way).
    static void didRenameKey(QPointer<RenameKeyViewController> self, const KeyContentContext& written,
                             const QByteArray& newName, std::optional<qint64> windowId);
    // The new name was taken between the check and the rename.
    static Alert nameTakenAlert(const KeyContentContext& written, const QByteArray& newName);
    // A cluster rename's copy was made and the old key's deletion failed.
    static Alert oldKeyRemainsAlert(const KeyContentContext& written, const QByteArray& newName,
                                    const vantor::Error& error);

    KeyContentContext context_;
    WeakKeyUIActionDelegate delegate_;
    std::optional<qint64> windowId_;
    QLabel* label_;
    QLineEdit* textField_;
};

} // namespace dravo
