/*
 * Checks how Config::loadTLSMaterial turns the certificate and key bookmarks of a Config into
 * material, and which alerts it raises on the way. The fixture puts real files in a temporary
 * directory, a test points the config's bookmarks at them, and a RecordingPresenter collects the
 * alerts in the order they were presented. Keys come from the openssl command line tool, so it
 * must be found on the PATH.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "model/Alert.h"
#include "model/Config.h"

namespace dravo {
namespace {

struct RecordingPresenter : AlertPresenter {
    std::vector<Alert> alerts;
    void present(const Alert& alert, QObject*) override { alerts.push_back(alert); }
};

class TlsMaterialTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;

    QString makeKey(const QString& name, const QStringList& extra = {}) {
        const QString path = dir.filePath(name);
        QProcess openssl;
        openssl.start("openssl", QStringList{"genpkey", "-algorithm", "EC", "-pkeyopt",
                                             "ec_paramgen_curve:P-256", "-out", path} +
                                     extra);
        // The exit code means something only once the process has ended; this wait also returns
        // false when openssl could not be started.
        EXPECT_TRUE(openssl.waitForFinished(30000));
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        return path;
    }

    // The QFile closes as it goes out of scope, so the bytes are flushed before the caller uses
    // the returned path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    Config config{"A", "", "h", 1, "", false, "", SSLMode::insecure};
};

TEST_F(TlsMaterialTest, LoadsCertificateBytesAndAPlainKey) {
    // The text has no END line: certificate bytes are handed on as they are, while the key must
    // really parse to give a native handle.
    const QString cert = writeFile("cert.pem", "-----BEGIN CERTIFICATE-----\nnot parsed here\n");
    config.sslClientCertificate = Bookmark::fromFilePath(cert);
    config.sslPrivateKey = Bookmark::fromFilePath(makeKey("key.pem"));
    RecordingPresenter alerts;
    const auto material = config.loadTLSMaterial(alerts);
    EXPECT_EQ(material.certificate, QByteArray("-----BEGIN CERTIFICATE-----\nnot parsed here\n"));
    ASSERT_TRUE(material.privateKey);
    EXPECT_NE(material.privateKey->native(), nullptr);
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(TlsMaterialTest, EachUnreadableFileShowsItsOwnAlert) {
    RecordingPresenter alerts;
    // The same presenter serves both calls, so it must be empty here for the later count of 2 to
    // belong to the second call alone.
    EXPECT_FALSE(config.loadTLSMaterial(alerts).certificate);
    EXPECT_TRUE(alerts.alerts.empty()) << "absent fields show nothing";

    config.sslClientCertificate = Bookmark::fromFilePath(dir.filePath("deleted.pem"));
    // This key exists and can be opened, but the config holds no passphrase for it, so it ends in
    // the same alert as a missing file.
    config.sslPrivateKey =
        Bookmark::fromFilePath(makeKey("encrypted.pem", {"-aes256", "-pass", "pass:secret"}));
    const auto material = config.loadTLSMaterial(alerts);
    EXPECT_FALSE(material.certificate);
    EXPECT_FALSE(material.privateKey);
    ASSERT_EQ(alerts.alerts.size(), 2u);
    EXPECT_EQ(alerts.alerts[0].messageText, "Failed to read client certificate.");
    EXPECT_EQ(alerts.alerts[1].messageText, "Failed to read private key.");
    EXPECT_EQ(
        alerts.alerts[1].informativeText,
        "The file may be deleted or Dravo doesn't have access to it. Please try to reselect the file in "
        "connection settings.");
}

}  // namespace
}  // namespace dravo
