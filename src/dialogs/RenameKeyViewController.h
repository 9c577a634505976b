#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"
#include "dialogs/ModalSheet.h"

class QLabel;
class QLineEdit;

namespace dravo {

// Gives one key a new name: RENAMENX on a single server (RENAME once the user
// agreed to overwrite); on a cluster PTTL, DUMP, RESTORE with the same time to
// live (REPLACE once agreed) and DEL of the old name, asked for together.
// A taken name is asked about first ("Target key exists"), and that answer is
// the action's only question; a free name asks in alert mode only. A new name
// equal to the old one sends nothing. Announces "keyRenamed".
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
    void didRenameKey(const QByteArray& newName);

    KeyContentContext context_;
    WeakKeyUIActionDelegate delegate_;
    QLabel* label_;
    QLineEdit* textField_;
};

} // namespace dravo
