/*
 * Reads the certificate and private key files that a connection's bookmarks point to, and warns
 * about those it could not use. Reading and warning are separate steps joined only by TLSMaterial,
 * whose flags carry each failure from one to the other. The two files are handled independently,
 * so one can fail while the other is still returned.
 */
#include <QCoreApplication>
#include <QFile>

#include "model/Alert.h"
#include "model/Config.h"

namespace dravo {

namespace {

void showFileReadFailure(AlertPresenter& alerts, const QString& fileName) {
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = QCoreApplication::translate("Config", "Failed to read %1.").arg(fileName);
    alert.informativeText =
        QCoreApplication::translate("Config",
                                    "The file may be deleted or Dravo doesn't have access to it. Please try "
                                    "to reselect the file in connection "
                                    "settings.");
    alerts.present(alert, nullptr);
}

std::optional<QByteArray> readBookmarkedFile(const Bookmark& bookmark) {
    const auto resolved = bookmark.resolve();
    // A stale bookmark is as unusable here as one that failed.
    if (!resolved.isSuccess()) return std::nullopt;
    const QUrl url = resolved.url();
    Bookmark::startAccessing(url);
    QFile file(url.toLocalFile());
    std::optional<QByteArray> bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    // readAll has no failure result of its own, so a read that broke off could pass as a whole
    // file; the error state drops such bytes. An empty file that reads without error gives an
    // empty array, not none.
    if (file.error() != QFileDevice::NoError) bytes.reset();
    // No return may come between startAccessing and this call, or the access would stay open.
    Bookmark::stopAccessing(url);
    return bytes;
}

}  // namespace

Config::TLSMaterial Config::readTLSMaterial(const std::optional<Bookmark>& certificate,
                                            const std::optional<Bookmark>& privateKey) {
    TLSMaterial material;
    if (certificate) {
        material.certificate = readBookmarkedFile(*certificate);
        // Set only when a certificate was named: no bytes with a false flag means none was
        // configured.
        material.certificateFailed = !material.certificate;
    }
    if (privateKey) {
        const auto bytes = readBookmarkedFile(*privateKey);
        if (bytes) {
            // Encrypted keys fail here: nothing may ask for a passphrase.
            auto key = vantor::TLSPrivateKey::fromPEM(
                std::string_view(bytes->constData(), std::size_t(bytes->size())));
            if (key.ok()) material.privateKey = std::move(key).value();
        }
        // Covers both an unreadable file and bytes that do not parse as a key, so the user gets
        // the same warning for either.
        material.privateKeyFailed = !material.privateKey;
    }
    return material;
}

void Config::showTLSMaterialFailures(const TLSMaterial& material, AlertPresenter& alerts) {
    if (material.certificateFailed)
        showFileReadFailure(alerts, QCoreApplication::translate("Config", "client certificate"));
    if (material.privateKeyFailed)
        showFileReadFailure(alerts, QCoreApplication::translate("Config", "private key"));
}

Config::TLSMaterial Config::loadTLSMaterial(AlertPresenter& alerts) const {
    TLSMaterial material = readTLSMaterial(sslClientCertificate, sslPrivateKey);
    showTLSMaterialFailures(material, alerts);
    return material;
}

}  // namespace dravo
