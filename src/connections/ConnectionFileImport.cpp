/*
 * Turns an encrypted connection file into a saved connection, one step at a time. The bytes are
 * read, decrypted with the password the user gives, parsed into an exported configuration,
 * converted to a connection and handed to saveImportedConnections. Each step runs only if the one
 * before it succeeded; otherwise importFile returns null at once. The object holds references to
 * its services, so these must outlive it.
 */
#include "connections/ConnectionFileImport.h"

#include <QCoreApplication>

#include "connections/ImportedConnections.h"
#include "model/Alert.h"
#include "model/ConnectionFile.h"
#include "model/ExportedConfig.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ConnectionFileImport", text); }

}  // namespace

ConnectionFileImport::ConnectionFileImport(ConfigManager& configs, Keychain& keychain, AlertPresenter& alerts,
                                           NotificationCenter& center, PasswordAsker askPassword)
    : configs_(configs), keychain_(keychain), alerts_(alerts), center_(center), askPassword_(std::move(askPassword)) {}

// Gives a plain reason the common import title. Steps that already return an error of their own go
// to showError directly instead.
void ConnectionFileImport::fail(QObject* window, const QString& reason) {
    showError(alerts_, window, DravoError::operationFailed(tr("Failed to import the connection"), reason));
}

ConfigPtr ConnectionFileImport::importFile(const QString& path, QObject* window) {
    using connectionfile::ReadError;
    // The file is checked (a regular file of a connection file's size) before
    // anything is read, and before the user types a password for nothing.
    auto read = connectionfile::readFile(path);
    if (const auto* error = std::get_if<ReadError>(&read)) {
        fail(window, *error == ReadError::tooLarge ? tr("The file is too large to be a connection file.")
                                                   : tr("The file could not be read."));
        return nullptr;
    }
    const QByteArray bytes = std::get<QByteArray>(std::move(read));
    // Nonce and tag alone take this many bytes, so anything shorter cannot be an encrypted file,
    // and the user is not asked for a password.
    if (bytes.size() < chachapoly::kNonceSize + chachapoly::kTagSize) {
        fail(window, tr("The file is not a connection file."));
        return nullptr;
    }

    // An import without an asker behaves like a cancelled prompt: it ends here with null and no
    // message.
    const std::optional<QString> password = askPassword_ ? askPassword_(window) : std::nullopt;
    if (!password) return nullptr;

    auto opened = connectionfile::open(bytes, *password);
    if (const auto* error = std::get_if<ReadError>(&opened)) {
        // A failed authentication gets its own warning text; the other errors from opening share
        // one general reason.
        if (*error == ReadError::authenticationFailed) {
            Alert alert;
            alert.messageText = connectionfile::authenticationFailedText();
            alert.style = Alert::Style::warning;
            alerts_.present(alert, window);
        } else {
            fail(window, tr("The file could not be decrypted."));
        }
        return nullptr;
    }
    const auto exported = ExportedConfig::fromJsonBytes(std::get<QByteArray>(opened));
    if (!exported) {
        fail(window, tr("The file does not hold a connection that Dravo can read."));
        return nullptr;
    }

    ImportedConfig imported = configFromExported(exported.value(), keychain_);
    if (imported.error) {
        showError(alerts_, window, *imported.error);
        return nullptr;
    }
    // The save function takes a list, so the single connection is wrapped in one.
    if (auto error = saveImportedConnections({imported.config}, configs_, keychain_, center_)) {
        showError(alerts_, window, *error);
        return nullptr;
    }
    return imported.config;
}

}  // namespace dravo
