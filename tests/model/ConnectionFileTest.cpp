/*
 * Tests how a connection is exported to an encrypted file and imported again. On the way out a
 * Config becomes an ExportedConfig, which is turned into JSON, sealed under a key made from the
 * password and written to disk. Import takes these steps in reverse and ends in a new Config whose
 * secrets go into the keychain of the importing side. The tests take the layers from the bottom
 * up: hash and cipher, sealed bytes, file access, the portable JSON, the whole round trip, and
 * then the sheet's own rules.
 */
#include "model/ConnectionFile.h"
#include "model/ExportConnectionSheet.h"
#include "model/ExportedConfig.h"
#include "platform/InMemoryKeychain.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace dravo;

namespace {

// Spaces and colons are removed first, so bytes can be written in the grouped forms in which they
// are often printed.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', "").replace(':', ""));
}

// Names a Redis and an SSH password in the keychain but stores neither; each test decides whether
// the items exist. storePassword is on, so the Redis password is looked up there.
ConfigPtr sampleConfig()
{
    auto config = std::make_shared<Config>("ID-1", "prod", "redis.example", 6380, "Dravo ID-1", true, "app",
                                           SSLMode::insecure);
    config->sshPasswordKeychainId = "Dravo SSH ID-1";
    config->overSSH = true;
    config->sshHost = "bastion";
    config->sshUsername = "me";
    config->sshPort = 22;
    return config;
}

} // namespace

TEST(ConnectionFile, Sha256AndKeyOfPassword)
{
    EXPECT_EQ(sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(connectionfile::keyForPassword("abc"), sha256("abc"));
    // The key is the hash of the password's UTF-8 bytes, where "ä" is the two bytes c3 a4. Another
    // encoding would give another key, and existing files would no longer open.
    EXPECT_EQ(connectionfile::keyForPassword(QString::fromUtf8("p\xc3\xa4ss")), sha256("p\xc3\xa4ss"));
}

// RFC 8439, section 2.8.2: proves the combined layout nonce | ciphertext | tag.
TEST(ConnectionFile, ChaChaPolyTestVector)
{
    const QByteArray key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const QByteArray nonce = hex("070000004041424344454647");
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray plaintext = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                 "the future, sunscreen would be it.";
    const QByteArray ciphertext = hex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116");
    const QByteArray tag = hex("1ae10b594f09e26a7e902ecbd0600691");

    // This form takes the nonce from the caller, so the output is fixed and can be compared byte
    // for byte.
    const auto sealed = chachapoly::seal(key, nonce, plaintext, aad);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->toHex(), (nonce + ciphertext + tag).toHex());

    const auto opened = chachapoly::open(key, *sealed, aad);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
    EXPECT_EQ(std::get<QByteArray>(opened), plaintext);
}

TEST(ConnectionFile, SealOpenAndTampering)
{
    const QByteArray json = R"({"name":"a"})";
    const auto first = std::get<QByteArray>(connectionfile::seal(json, "secret"));
    const auto second = std::get<QByteArray>(connectionfile::seal(json, "secret"));
    // Twelve bytes of nonce, the ciphertext as long as the plaintext, and sixteen bytes of tag:
    // the 12 bytes of JSON here make 40.
    EXPECT_EQ(first.size(), 12 + json.size() + 16);
    EXPECT_NE(first, second); // fresh nonces
    EXPECT_EQ(std::get<QByteArray>(connectionfile::open(first, "secret")), json);
    EXPECT_EQ(std::get<QByteArray>(connectionfile::open(second, "secret")), json);

    using E = connectionfile::ReadError;
    // Gives nothing when the bytes open, so an unexpected success also fails the comparisons
    // below.
    auto failure = [](const QByteArray& bytes, const QString& password) {
        const auto result = connectionfile::open(bytes, password);
        return std::holds_alternative<E>(result) ? std::optional<E>(std::get<E>(result)) : std::nullopt;
    };
    // One bit is changed in each part of the layout: the last byte lies in the tag, byte 12 is the
    // first of the ciphertext, and byte 0 belongs to the nonce. All three give the same error as a
    // wrong password, since the cipher cannot tell these apart.
    QByteArray lastFlipped = first;
    lastFlipped[lastFlipped.size() - 1] = char(lastFlipped.back() ^ 1);
    QByteArray cipherFlipped = first;
    cipherFlipped[12] = char(cipherFlipped[12] ^ 0x80);
    QByteArray nonceFlipped = first;
    nonceFlipped[0] = char(nonceFlipped[0] ^ 1);

    EXPECT_EQ(failure(first, "secreT"), E::authenticationFailed);
    EXPECT_EQ(failure(first, ""), E::authenticationFailed);
    EXPECT_EQ(failure(lastFlipped, "secret"), E::authenticationFailed);
    EXPECT_EQ(failure(cipherFlipped, "secret"), E::authenticationFailed);
    EXPECT_EQ(failure(nonceFlipped, "secret"), E::authenticationFailed);
    // One byte less than the 28 that nonce and tag need, so it is refused before any decryption.
    EXPECT_EQ(failure(QByteArray(27, 'x'), "secret"), E::tooShort);
    EXPECT_EQ(failure(QByteArray(), "secret"), E::tooShort);
    // Nonce and tag alone: the right size to try, and an empty plaintext never
    // authenticates under another key.
    EXPECT_EQ(failure(QByteArray(28, 'x'), "secret"), E::authenticationFailed);
}

TEST(ConnectionFile, WriteIsOwnerOnlyAndReplaces)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prod.dravoconnection");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than the new one");
        // The old file is readable by others and longer than the new text, so the checks below
        // would notice a kept mode or a leftover tail.
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    // The function returns an error, so no value means that the write succeeded.
    EXPECT_FALSE(connectionfile::writeFile(path, "new").has_value());
    EXPECT_EQ(std::get<QByteArray>(connectionfile::readFile(path)), "new");
    struct stat status {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Missing directories are not created; the write fails with a message that can be shown.
    const auto failed = connectionfile::writeFile(dir.filePath("missing/sub/file.dravoconnection"), "x");
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->errorDescription().isEmpty());
}

TEST(ConnectionFile, ReadRefusesWhatIsNoFileOfSaneSize)
{
    QTemporaryDir dir;
    using E = connectionfile::ReadError;
    auto readError = [](const QString& path) {
        const auto result = connectionfile::readFile(path);
        return std::holds_alternative<E>(result) ? std::optional<E>(std::get<E>(result)) : std::nullopt;
    };
    EXPECT_EQ(readError(dir.path()), E::unreadable);
    EXPECT_EQ(readError(dir.filePath("absent")), E::unreadable);
    // The device opens and never ends, so reading it until the end would not return. It has to be
    // refused for not being a regular file.
    EXPECT_EQ(readError("/dev/zero"), E::unreadable);

    const QString big = dir.filePath("big");
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing the content, one byte over the limit.
    ASSERT_TRUE(file.resize(connectionfile::kMaxFileSize + 1));
    file.close();
    EXPECT_EQ(readError(big), E::tooLarge);
}

// Follows one connection through four exports: without passwords, with them, with a keychain that
// lacks the items, and with no passwords named at all.
TEST(ExportedConfig, PortableFormWithAndWithoutPasswords)
{
    InMemoryKeychain keychain;
    keychain.set("Dravo ID-1", "redis-pass");
    keychain.set("Dravo SSH ID-1", "ssh-pass");
    auto config = sampleConfig();
    config->sslClientCertificate = Bookmark(QByteArray("/tmp/file"));
    config->favoritesPerDB = FavoritesPerDB{{0, {"fav"}}};
    config->keepAlive = false;

    QStringList unreadable;
    const auto without = ExportedConfig::fromConfig(*config, false, keychain, unreadable).toJson();
    EXPECT_FALSE(without.contains("password"));
    EXPECT_FALSE(without.contains("sshPassword"));
    // False is a value the user chose and is written; only an unset keepAlive is left out, as the
    // last check shows.
    EXPECT_EQ(without.at("keepAlive"), false);
    // Ids, keychain names and file bookmarks mean something only in the installation they come
    // from, and favourites and content rules are not part of the portable form either.
    for (const char* key : {"id", "passwordKeychainId", "sslClientCertificate", "favoritesPerDB", "contentRules",
                            "sshPasswordKeychainId", "sshPrivateKeyPassphraseKeychainId"})
        EXPECT_FALSE(without.contains(key)) << key;

    const auto with = ExportedConfig::fromConfig(*config, true, keychain, unreadable).toJson();
    EXPECT_EQ(with.at("password"), "redis-pass");
    EXPECT_EQ(with.at("sshPassword"), "ssh-pass");
    EXPECT_TRUE(unreadable.isEmpty());

    // Items the settings name that the keyring does not give are told, each
    // in its own words, and left out.
    InMemoryKeychain emptied;
    const auto lacking = ExportedConfig::fromConfig(*config, true, emptied, unreadable).toJson();
    EXPECT_FALSE(lacking.contains("password"));
    EXPECT_FALSE(lacking.contains("sshPassword"));
    // The Redis password is reported before the SSH password, so the indexes below are fixed.
    ASSERT_EQ(unreadable.size(), 2);
    EXPECT_TRUE(unreadable[0].startsWith("The password saved for this connection could not be read from the keyring: "))
        << unreadable[0].toStdString();
    EXPECT_TRUE(unreadable[1].startsWith("The SSH password saved for this connection could not be read"))
        << unreadable[1].toStdString();
    // The same list goes into each call, so it is emptied before the next check relies on it.
    unreadable.clear();

    // A connection with no stored password and none in memory exports none.
    auto noPassword = sampleConfig();
    noPassword->passwordKeychainId.clear();
    noPassword->sshPasswordKeychainId.clear();
    noPassword->keepAlive.reset();
    const auto empty = ExportedConfig::fromConfig(*noPassword, true, keychain, unreadable).toJson();
    EXPECT_FALSE(empty.contains("password"));
    EXPECT_TRUE(unreadable.isEmpty());
    EXPECT_FALSE(empty.contains("keepAlive"));
}

TEST(ExportedConfig, ReadingRules)
{
    // Leaves out overSSH, so that each case can add its own version of that member or none.
    const std::string required =
        R"("name":"n","host":"h","port":1,"storePassword":true,"username":"","protectionLevel":"alert","sslMode":"enabled")";
    struct Case {
        std::string json;
        bool readable;
    };
    // Unknown members and null optionals are accepted, while a wrong type fails even for an
    // optional one, as with the port given as text. The enum texts must match exactly: "Alert" and
    // "on" are refused.
    const std::vector<Case> cases = {
        {"{" + required + R"(,"overSSH":false})", true},
        {"{" + required + "}", false}, // no overSSH
        {"{" + required + R"(,"overSSH":null})", false},
        {"{" + required + R"(,"overSSH":"no"})", false},
        {"{" + required + R"(,"overSSH":false,"clusterMode":null,"sshPort":null,"unknown":[1]})", true},
        {"{" + required + R"(,"overSSH":false,"sshPort":"22"})", false},
        {R"({"name":"n","host":"h","port":1,"storePassword":true,"username":"","protectionLevel":"Alert","sslMode":"enabled","overSSH":false})", false},
        {R"({"name":"n","host":"h","port":1,"storePassword":true,"username":"","protectionLevel":"alert","sslMode":"on","overSSH":false})", false},
        {"[]", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ExportedConfig::fromJsonBytes(QByteArray::fromStdString(c.json)).ok(), c.readable);
    }
    const auto read = ExportedConfig::fromJsonBytes(QByteArray::fromStdString("{" + required + R"(,"overSSH":false})"));
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().clusterMode.has_value());
    EXPECT_EQ(read.value().protectionLevel, ProtectionLevel::alert);
    EXPECT_EQ(read.value().sslMode, SSLMode::enabled);
}

// Sends a fully filled connection through the sheet, the file and the import, then checks field by
// field what arrives. Some fields are set only to prove that they do not travel, such as the SSH
// private key and its passphrase.
TEST(ExportedConfig, ExportAndImportRoundTrip)
{
    InMemoryKeychain keychain;
    keychain.set("Dravo ID-1", "redis-pass");
    auto config = sampleConfig();
    config->colorName = "red";
    config->protectionLevel = ProtectionLevel::alert;
    config->scanCount = 500;
    config->defaultDB = 3;
    config->defaultKeyPattern = "user:*";
    config->deleteConfirmation = false;
    config->sshPrivateKey = Bookmark(QByteArray("/tmp/file"));
    config->sshPrivateKeyPassphraseKeychainId = "Dravo SSH Key ID-1";
    keychain.set("Dravo SSH Key ID-1", "phrase");
    // No SSH password saved.
    config->sshPasswordKeychainId.clear();

    ExportConnectionSheet sheet(config, keychain);
    sheet.setIncludePasswords(true);
    sheet.setPassword("a long export password");
    // Collects the settings and the secrets before anything is written, so secrets that could not
    // be read are known before the file exists. finishExport then seals and writes the result.
    const auto prepared = sheet.prepareExport();
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(prepared->unreadable.isEmpty());
    const ExportedConfig& exported = prepared->exported;
    QTemporaryDir dir;
    const QString path = dir.filePath(sheet.proposedFileName());
    ASSERT_FALSE(sheet.finishExport(exported, path).has_value());

    const auto bytes = std::get<QByteArray>(connectionfile::readFile(path));
    const auto json = std::get<QByteArray>(connectionfile::open(bytes, "a long export password"));
    // The key's passphrase stays out even though passwords are included, because the key it
    // belongs to is not exported.
    EXPECT_FALSE(json.contains("phrase"));
    const auto decoded = ExportedConfig::fromJsonBytes(json);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), exported);

    using E = connectionfile::ReadError;
    // This call reads, decrypts and decodes in one step and must agree with the separate steps
    // above.
    EXPECT_EQ(std::get<ExportedConfig>(readConnectionFile(path, "a long export password")), exported);
    EXPECT_EQ(std::get<E>(readConnectionFile(path, "a long export passworD")), E::authenticationFailed);
    const QString notJson = dir.filePath("other.dravoconnection");
    ASSERT_FALSE(connectionfile::writeFile(notJson, std::get<QByteArray>(connectionfile::seal("[1]", "pw"))));
    // The file decrypts correctly but holds an array and not a connection, which is a different
    // error from a wrong password.
    EXPECT_EQ(std::get<E>(readConnectionFile(notJson, "pw")), E::undecodable);

    InMemoryKeychain other;
    // Importing the same file twice gives two connections with ids of their own, so an import
    // never replaces an existing connection.
    const auto first = configFromExported(decoded.value(), other);
    const auto second = configFromExported(decoded.value(), other);
    ASSERT_TRUE(first.config && second.config);
    EXPECT_NE(first.config->id, second.config->id);
    const Config& c = *first.config;
    EXPECT_EQ(c.host, "redis.example");
    EXPECT_EQ(c.port, 6380);
    EXPECT_EQ(c.username, "app");
    EXPECT_EQ(c.colorName, QString("red"));
    EXPECT_EQ(c.protectionLevel, ProtectionLevel::alert);
    EXPECT_EQ(c.sslMode, SSLMode::insecure);
    EXPECT_EQ(c.sshHost, QString("bastion"));
    EXPECT_EQ(c.scanCount, 500);
    EXPECT_EQ(c.defaultDB, 3);
    EXPECT_EQ(c.defaultKeyPattern, QString("user:*"));
    EXPECT_EQ(c.deleteConfirmation, false);
    // The password is filed under the new id in the importing side's keychain, not under the name
    // it had at the source.
    EXPECT_EQ(c.passwordKeychainId, "Dravo " + c.id);
    EXPECT_EQ(c.readPassword(other).text, QString("redis-pass"));
    // The file held no SSH password, so the id stays empty and a later read does not complain
    // about a missing item.
    EXPECT_TRUE(c.sshPasswordKeychainId.isEmpty());
    EXPECT_FALSE(c.sshPrivateKey.has_value());
    EXPECT_FALSE(c.sshPrivateKeyPassphraseKeychainId.has_value());
    EXPECT_FALSE(c.sslClientCertificate.has_value());
    EXPECT_FALSE(c.folderId.has_value());
}

TEST(ExportedConfig, ImportWithoutPasswordsAndWithFailingKeychain)
{
    InMemoryKeychain keychain;
    ExportedConfig exported;
    exported.name = "n";
    exported.host = "h";
    exported.port = 1;
    exported.storePassword = false;
    exported.password = "p";

    // The item is written whatever storePassword says; the record then reads
    // no password because it asks the user instead.
    const auto imported = configFromExported(exported, keychain);
    ASSERT_TRUE(imported.config);
    EXPECT_EQ(imported.config->passwordKeychainId, "Dravo " + imported.config->id);
    EXPECT_EQ(imported.config->readPassword(keychain).text, std::nullopt);

    // With no password in the file no item is named, so reading the connection later finds none
    // and reports no error.
    exported.password.reset();
    const auto plain = configFromExported(exported, keychain);
    EXPECT_TRUE(plain.config->passwordKeychainId.isEmpty());
    EXPECT_TRUE(plain.config->sshPasswordKeychainId.isEmpty());

    InMemoryKeychain failing;
    // When the keychain refuses the password the import gives an error and no connection, instead
    // of one that names an item which does not exist.
    failing.setWritesFail(true);
    exported.password = "p";
    const auto failed = configFromExported(exported, failing);
    EXPECT_EQ(failed.config, nullptr);
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_EQ(failing.size(), 0);
}

TEST(ExportConnectionSheet, EnablingNamesAndWarnings)
{
    InMemoryKeychain keychain;
    auto config = sampleConfig();
    ExportConnectionSheet sheet(config, keychain);
    EXPECT_EQ(sheet.proposedFileName(), "prod.dravoconnection");
    // The sheet shares the config object, so the change shows at once. An empty name leaves just
    // the suffix.
    config->name.clear();
    EXPECT_EQ(sheet.proposedFileName(), ".dravoconnection");

    EXPECT_FALSE(sheet.exportEnabled());
    sheet.setPassword("short");
    // Any password that is not empty allows the export; a weak one only leads to a warning.
    EXPECT_TRUE(sheet.exportEnabled());
    EXPECT_FALSE(sheet.weakPasswordWarning().has_value()); // no passwords inside
    // The warning depends on the content as well as on the length, so the same short password
    // starts to warn as soon as passwords are included.
    sheet.setIncludePasswords(true);
    EXPECT_TRUE(sheet.weakPasswordWarning().has_value());
    // Eleven characters still warn and twelve no longer do, which fixes the limit from both sides.
    sheet.setPassword("eleven char");
    EXPECT_TRUE(sheet.weakPasswordWarning().has_value());
    sheet.setPassword("twelve chars");
    EXPECT_FALSE(sheet.weakPasswordWarning().has_value());
    sheet.setPassword("");
    EXPECT_FALSE(sheet.exportEnabled());
}

TEST(ExportConnectionSheet, FailedWriteIsReported)
{
    InMemoryKeychain keychain;
    ExportConnectionSheet sheet(sampleConfig(), keychain);
    sheet.setPassword("password");
    QTemporaryDir dir;
    // Passwords are not included, so the empty keychain is no obstacle to preparing the export and
    // the missing directory is what makes it fail.
    const auto error = sheet.finishExport(sheet.prepareExport()->exported, dir.filePath("no/such/dir/x.dravoconnection"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), DravoError::Kind::operationFailed);
    // The error must also be able to become an alert, since otherwise the user would have nothing
    // to see.
    ASSERT_TRUE(error->makeAlert().has_value());
}
