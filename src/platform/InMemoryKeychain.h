#pragma once

#include <QHash>

#include "platform/Keychain.h"

namespace dravo {

// A keychain that lives only as long as the object: for tests and for runs
// that must not touch the user's keyring.
class InMemoryKeychain : public Keychain {
  public:
    KeychainStatus lastStatus() const override { return status_; }
    QString lastErrorText() const override;

    // Makes every later write fail as a locked or missing keyring would.
    void setWritesFail(bool fail) { writesFail_ = fail; }
    bool contains(const QString& key) const { return items_.contains(key); }
    qsizetype size() const { return items_.size(); }

  protected:
    bool writeItem(const QString& key, const QString& text) override;
    std::optional<QString> readItem(const QString& key) override;
    bool removeItem(const QString& key) override;

  private:
    QHash<QString, QString> items_;
    KeychainStatus status_ = KeychainStatus::success;
    bool writesFail_ = false;
};

}  // namespace dravo
