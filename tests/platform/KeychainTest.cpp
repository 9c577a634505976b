#include <gtest/gtest.h>

#include <QUuid>

#include "platform/InMemoryKeychain.h"
#include "platform/SecretServiceKeychain.h"

namespace dravo {
namespace {

// The same contract for both back ends.
void exerciseKeychain(Keychain& keychain) {
    const QString key = "Dravo test " + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_FALSE(keychain.get(key));
    EXPECT_EQ(keychain.lastStatus(), KeychainStatus::itemNotFound);

    ASSERT_TRUE(keychain.set(key, "pässwörd")) << keychain.lastErrorText().toStdString();
    EXPECT_EQ(keychain.lastStatus(), KeychainStatus::success);
    EXPECT_EQ(keychain.get(key), "pässwörd");
    ASSERT_TRUE(keychain.set(key, "second"));
    EXPECT_EQ(keychain.get(key), "second");
    ASSERT_TRUE(keychain.set(key, ""));
    EXPECT_EQ(keychain.get(key), "");

    EXPECT_TRUE(keychain.remove(key));
    EXPECT_FALSE(keychain.get(key));
    EXPECT_TRUE(keychain.remove(key)) << "removing a missing item leaves no item";
}

TEST(InMemoryKeychain, StoresReplacesAndDeletes) {
    InMemoryKeychain keychain;
    exerciseKeychain(keychain);
    keychain.setWritesFail(true);
    EXPECT_FALSE(keychain.set("k", "v"));
    EXPECT_EQ(keychain.lastStatus(), KeychainStatus::noBackend);
    EXPECT_FALSE(keychain.contains("k"));
}

// These run from run-keyring-test.sh: once inside a private D-Bus session
// with an unlocked gnome-keyring, once with no session bus at all.
TEST(SecretServiceKeychain, StoresSecretsInTheKeyring) {
    if (qEnvironmentVariable("DRAVO_KEYRING_TEST") != "present")
        GTEST_SKIP() << "needs the private keyring session of run-keyring-test.sh";
    SecretServiceKeychain keychain("Dravo test");
    exerciseKeychain(keychain);
}

TEST(SecretServiceKeychain, WritesAndReadsFailWhenNoKeyringAnswers) {
    if (qEnvironmentVariable("DRAVO_KEYRING_TEST") != "absent")
        GTEST_SKIP() << "needs run-keyring-test.sh without a session bus";
    SecretServiceKeychain keychain("Dravo test");
    EXPECT_FALSE(keychain.set("Dravo test item", "secret"));
    EXPECT_NE(keychain.lastStatus(), KeychainStatus::success);
    EXPECT_FALSE(keychain.lastErrorText().isEmpty());
    EXPECT_FALSE(keychain.get("Dravo test item"));
    // A keyring that cannot be asked never claims that the item is absent.
    EXPECT_NE(keychain.lastStatus(), KeychainStatus::itemNotFound);
    EXPECT_NE(keychain.lastStatus(), KeychainStatus::success);
    EXPECT_FALSE(keychain.lastErrorText().isEmpty());
}

}  // namespace
}  // namespace dravo
