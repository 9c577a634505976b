#pragma once

#include "platform/InMemoryKeychain.h"
#include "support/PrivateKeyring.h"
#include "support/UnreachableKeyring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dravo::test {

// The ways a keyring does not give a password the settings name: no keyring
// at all (no session bus), the item removed behind the program's back, and
// the login keyring locked with its unlock dismissed. The last two answer
// the same "no such item"; they need the private session of
// run-keyring-app-test.sh and skip outside it.
enum class KeyringKind { absent, removed, locked };

inline std::string keyringKindName(const ::testing::TestParamInfo<KeyringKind>& info)
{
    switch (info.param) {
    case KeyringKind::absent:
        return "absent";
    case KeyringKind::removed:
        return "removed";
    case KeyringKind::locked:
        return "locked";
    }
    return "unknown";
}

inline auto allKeyringKinds()
{
    return ::testing::Values(KeyringKind::absent, KeyringKind::removed, KeyringKind::locked);
}

// One such keyring, as the program reaches it.
class KeyringWithoutItem {
public:
    explicit KeyringWithoutItem(KeyringKind kind) : kind_(kind)
    {
        if (kind == KeyringKind::absent) {
            unreachable_ = std::make_unique<UnreachableKeyring>();
            reason_ = unreachable_->readFailure();
            if (reason_.isEmpty())
                skipReason_ = "a keyring answered on a bus that does not exist";
        } else if (!PrivateKeyring::available()) {
            skipReason_ = "needs the private keyring of tests/app/run-keyring-app-test.sh";
        } else {
            private_ = std::make_unique<PrivateKeyring>();
            // A locked keyring says that it is.
            reason_ = kind == KeyringKind::locked
                          ? QStringLiteral("The keyring is locked, and it was not unlocked.")
                          : QStringLiteral("The keyring did not give the saved item: the keyring may be locked, or "
                                           "the item was removed.");
        }
    }
    ~KeyringWithoutItem()
    {
        // The next test finds the keyring open.
        if (kind_ == KeyringKind::locked && private_)
            PrivateKeyring::unlock();
    }

    // Why the test cannot run here; empty when it can.
    const std::string& skipReason() const { return skipReason_; }
    Keychain& keychain()
    {
        if (private_)
            return *private_;
        if (unreachable_)
            return *unreachable_;
        return unused_;
    }
    // The kind's name, for file names.
    QString name() const { return QString::fromStdString(keyringKindName({kind_, 0})); }
    // The keyring's reason as the program names it.
    const QString& reason() const { return reason_; }
    // What the program wrote to the keyring (items written or removed).
    int writes() const { return private_ ? private_->writes : unreachable_ ? unreachable_->writes : 0; }

    // The program once saved `password` under `key`; now the keyring does
    // not give it. False when the keyring could not be set up so.
    bool withhold(const QString& key, const QString& password)
    {
        switch (kind_) {
        case KeyringKind::absent:
            return true;
        case KeyringKind::removed:
            return private_->store(key, password) && private_->removeBehindTheProgramsBack(key);
        case KeyringKind::locked:
            return private_->store(key, password) && PrivateKeyring::lock();
        }
        return false;
    }
    // An item the keyring holds, and in the locked kind keeps locked with
    // the rest; the absent kind holds nothing. False when it could not be
    // stored so.
    bool holdLikeTheRest(const QString& key, const QString& text)
    {
        switch (kind_) {
        case KeyringKind::absent:
            return true;
        case KeyringKind::removed:
            return private_->store(key, text);
        case KeyringKind::locked:
            return PrivateKeyring::unlock() && private_->store(key, text) && PrivateKeyring::lock();
        }
        return false;
    }
    KeyringKind kind() const { return kind_; }
    // A locked keyring opened again with its password; false for the others.
    bool unlock() { return kind_ == KeyringKind::locked && PrivateKeyring::unlock(); }
    // The item's text as the keyring gives it now.
    std::optional<QString> stored(const QString& key) { return private_ ? private_->stored(key) : std::nullopt; }

private:
    KeyringKind kind_;
    std::unique_ptr<UnreachableKeyring> unreachable_;
    std::unique_ptr<PrivateKeyring> private_;
    // Held by a test that skips.
    InMemoryKeychain unused_;
    QString reason_;
    std::string skipReason_;
};

} // namespace dravo::test
