#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/Config.h"
#include "model/DravoError.h"
#include "model/ExportedConfig.h"

namespace dravo {

class Keychain;

// What the export sheet decides, without its widgets: when Export is enabled,
// the proposed file name, the weak-password warning, and the export itself
// (build the portable form, seal it under the password, write the file).
class ExportConnectionSheet {
public:
    // Passwords shorter than this get a warning when they protect passwords.
    static constexpr int kRecommendedPasswordLength = 12;

    ExportConnectionSheet(ConfigPtr config, Keychain& keychain);

    const ConfigPtr& config() const { return config_; }

    void setPassword(const QString& password) { password_ = password; }
    void setIncludePasswords(bool include) { includePasswords_ = include; }
    bool includePasswords() const { return includePasswords_; }

    bool exportEnabled() const { return !password_.isEmpty(); }

    // A warning to show beside the password field, or none.
    std::optional<QString> weakPasswordWarning() const;

    // The connection's name + ".dravoconnection".
    QString proposedFileName() const;

    // Export, first half: the portable form, with passwords as the check box
    // says at this moment, and the included passwords the keyring did not
    // give, each in the user's words (the file never goes without them in
    // silence: the user is asked first). Then the save panel runs. None
    // without a config.
    struct Prepared {
        ExportedConfig exported;
        QStringList unreadable;
    };
    std::optional<Prepared> prepareExport() const;

    // The question asked before an export goes on without the passwords the
    // keyring did not give: which connection, which passwords and why.
    QString missingPasswordsMessage() const;
    static QString missingPasswordsDetails(const QStringList& unreadable);

    // Export, second half, with the path the save panel gave: seals under
    // the password the field holds now and writes the file. Nothing is written
    // when sealing fails; the error is for the alert and the sheet stays open.
    std::optional<DravoError> finishExport(const ExportedConfig& exported, const QString& path) const;

private:
    ConfigPtr config_;
    Keychain& keychain_;
    QString password_;
    bool includePasswords_ = false;
};

} // namespace dravo
