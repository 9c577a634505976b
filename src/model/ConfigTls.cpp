#include "model/Alert.h"
#include "model/Config.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace dravo {

namespace {

void showFileReadFailure(AlertPresenter& alerts, const QString& fileName)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = QCoreApplication::translate("Config", "Failed to read %1.").arg(fileName);
    alert.informativeText = QCoreApplication::translate(
        "Config",
        "The file may be deleted or Dravo doesn't have access to it. Please try to reselect the file in connection "
        "settings.");
    alerts.present(alert, nullptr);
}

std::optional<QByteArray> readBookmarkedFile(const Bookmark& bookmark)
{
    const auto resolved = bookmark.resolve();
    // A stale bookmark is as unusable here as one that failed.
    if (!resolved.isSuccess())
        return std::nullopt;
    const QUrl url = resolved.url();
    Bookmark::startAccessing(url);
    QFile file(url.toLocalFile());
    std::optional<QByteArray> bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        bytes.reset();
    Bookmark::stopAccessing(url);
    return bytes;
}

// No passphrase is given: an encrypted key fails instead of prompting.
int refusePassphrase(char*, int, int, void*)
{
    return -1;
}

bool isUnencryptedPrivateKey(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return false;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, refusePassphrase, nullptr);
    BIO_free(bio);
    if (!key)
        return false;
    EVP_PKEY_free(key);
    return true;
}

} // namespace

Config::TLSMaterial Config::loadTLSMaterial(AlertPresenter& alerts) const
{
    TLSMaterial material;
    if (sslClientCertificate) {
        material.certificate = readBookmarkedFile(*sslClientCertificate);
        if (!material.certificate)
            showFileReadFailure(alerts, QCoreApplication::translate("Config", "client certificate"));
    }
    if (sslPrivateKey) {
        auto bytes = readBookmarkedFile(*sslPrivateKey);
        if (bytes && isUnencryptedPrivateKey(*bytes))
            material.privateKey = std::move(bytes);
        else
            showFileReadFailure(alerts, QCoreApplication::translate("Config", "private key"));
    }
    return material;
}

} // namespace dravo
