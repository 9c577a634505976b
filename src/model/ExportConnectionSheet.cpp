/*
 * Holds the decisions and steps of exporting a connection, apart from the widgets. prepareExport()
 * builds the portable form and collects the passwords that could not be read, the message
 * functions word the question about them, and finishExport() seals and writes the result. The
 * password is used only in the last step and in the warning.
 */
#include "model/ExportConnectionSheet.h"

#include "model/ConnectionFile.h"

#include <QCoreApplication>

namespace dravo {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ExportConnectionSheet", text);
}

} // namespace

ExportConnectionSheet::ExportConnectionSheet(ConfigPtr config, Keychain& keychain)
    : config_(std::move(config)), keychain_(keychain)
{
}

std::optional<QString> ExportConnectionSheet::weakPasswordWarning() const
{
    // The warning concerns the connection's passwords, so it needs them to be included and a
    // password to be typed. Eleven characters give a warning, twelve do not.
    if (!includePasswords_ || password_.isEmpty())
        return std::nullopt;
    // Characters as the user counts them, not UTF-16 units.
    if (password_.toUcs4().size() >= kRecommendedPasswordLength)
        return std::nullopt;
    return tr("The file will hold the connection's passwords. A password shorter than %1 characters "
              "is easy to guess for anyone who gets the file.")
        .arg(kRecommendedPasswordLength);
}

QString ExportConnectionSheet::proposedFileName() const
{
    // Without a config, only the dot and the extension remain.
    return (config_ ? config_->name : QString()) + QStringLiteral(".") + connectionfile::kExtension;
}

std::optional<ExportConnectionSheet::Prepared> ExportConnectionSheet::prepareExport() const {
    if (!config_)
        return std::nullopt;
    Prepared prepared;
    // The last argument is filled by the call, so the form and its list of unreadable passwords
    // leave together.
    prepared.exported =
        ExportedConfig::fromConfig(*config_, includePasswords_, keychain_, prepared.unreadable);
    return prepared;
}

QString ExportConnectionSheet::missingPasswordsMessage() const {
    return tr("Not every password of \"%1\" could be read from the keyring.")
        .arg(config_ ? config_->displayName() : QString());
}

QString ExportConnectionSheet::missingPasswordsDetails(const QStringList& unreadable) {
    // Each reason stands as its own paragraph, followed by the choice the user has.
    return unreadable.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") +
           tr("Export the connection without them, or cancel and export it again once the keyring gives "
              "them.");
}

std::optional<DravoError> ExportConnectionSheet::finishExport(const ExportedConfig& exported,
                                                              const QString& path) const
{
    const QString title = tr("Failed to export the connection");
    // Sealing happens in memory before the path is touched, so a failure here leaves an existing
    // file there as it was.
    auto sealed = connectionfile::seal(exported.toJsonBytes(), password_);
    if (auto* error = std::get_if<DravoError>(&sealed))
        return DravoError::operationFailed(title, error->errorDescription());
    if (auto error = connectionfile::writeFile(path, std::get<QByteArray>(sealed)))
        return DravoError::operationFailed(title, error->errorDescription());
    return std::nullopt;
}

} // namespace dravo
