#pragma once

#include <QStringList>

#include "platform/Keychain.h"

namespace QKeychain {
class Job;
}

namespace dravo {

// The user's keyring over the Secret Service (QtKeychain). Its jobs are
// asynchronous; each call runs its job to the end in a local event loop, so
// callers see the synchronous interface. Needs a QCoreApplication. When no
// keyring answers, writes fail: there is no fallback to a plain file.
class SecretServiceKeychain : public Keychain {
  public:
    explicit SecretServiceKeychain(QString service = QStringLiteral("Dravo"));

    // Whether the collection items go to (the default one) is locked, as the
    // Secret Service says; a question only, answered without an event loop.
    bool isLocked() override;
    KeychainStatus lastStatus() const override { return status_; }
    QString lastErrorText() const override { return errorText_; }

  protected:
    bool writeItem(const QString& key, const QString& text) override;
    std::optional<QString> readItem(const QString& key) override;
    // An item of a locked keyring is unlocked first (the keyring asks for
    // its password, as for a read); the removal counts as done only when the
    // Secret Service holds no such item afterwards.
    bool removeItem(const QString& key) override;
    // The item's label and its collection's, as the Secret Service gives
    // them (also while locked); without an answer, the label the program
    // gives its items.
    KeychainItemName nameItem(const QString& key) override;

  private:
    struct FoundItems {
        QStringList unlocked;
        QStringList locked;
    };
    std::optional<FoundItems> findItems(const QString& key) const;
    // Runs the job and records its status and error text; returns the status.
    KeychainStatus run(QKeychain::Job& job);

    QString service_;
    KeychainStatus status_ = KeychainStatus::success;
    QString errorText_;
};

}  // namespace dravo
