#pragma once

#include "model/Config.h"
#include "model/DravoError.h"
#include "model/ExportedConfig.h"

#include <QString>

#include <optional>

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
    // says at this moment. Then the save panel runs. None without a config.
    std::optional<ExportedConfig> prepareExport() const;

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
