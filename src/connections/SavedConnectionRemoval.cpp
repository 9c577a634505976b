/*
 * Deletes one saved connection for the user and reports what could not be done. The connection is
 * looked up, then removed through ConfigManager, which reports back the secrets that stayed in the
 * keyring. A failed removal gives one alert and false; kept secrets give a different alert, built
 * by keptSecretsAlert, and still true.
 */
#include "connections/SavedConnectionRemoval.h"

#include <QCoreApplication>
#include <QPointer>

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SavedConnectionRemoval", text); }

QString secretWords(KeptSecret::Kind kind) {
    switch (kind) {
        case KeptSecret::Kind::password:
            return tr("Password");
        case KeptSecret::Kind::sshPassword:
            return tr("SSH password");
        case KeptSecret::Kind::sshPassphrase:
            return tr("SSH key passphrase");
    }
    // Reached when kind holds a value outside the three cases; the line in the alert then starts
    // with an empty name.
    return {};
}

}  // namespace

Alert keptSecretsAlert(const QString& name, const std::vector<KeptSecret>& kept) {
    QStringList lines{tr("These remain in the keyring:")};
    QStringList reasons;
    for (const KeptSecret& secret : kept) {
        // An item without a keyring name gets the shorter wording, so the alert shows no empty
        // quotes.
        const QString item = secret.item.keyring.isEmpty()
                                 ? tr("the item \"%1\" in your keyring").arg(secret.item.label)
                                 : tr("the item \"%1\" in the keyring \"%2\"").arg(secret.item.label,
                                                                                    secret.item.keyring);
        lines << QStringLiteral("\u2022 ") + secretWords(secret.kind) + QStringLiteral(": ") + item;
        // Secrets often fail for the same reason, so each distinct reason is kept once: three
        // secrets refused with one reason give three bullet lines and one sentence.
        if (!reasons.contains(secret.reason)) reasons << secret.reason;
    }
    lines << QString() << reasons.join(QLatin1Char(' '))
          << tr("Remove them with your keyring's manager if you no longer need them.");
    return Alert{tr("The connection \"%1\" was deleted, but not all of its saved secrets could be removed from "
                    "the keyring.")
                     .arg(name),
                 lines.join(QLatin1Char('\n')), Alert::Style::warning};
}

bool deleteSavedConnection(ConfigManager& configs, const QString& id, AlertPresenter& alerts, QObject* window) {
    // Looked up before the removal, because the display name is still needed for the alert
    // afterwards.
    const ConfigPtr config = configs.find(id);
    // The keyring may wait in a loop of its own, where the window may go.
    const QPointer<QObject> over(window);
    std::vector<KeptSecret> kept;
    if (!configs.remove(id, &kept)) {
        showAlert(alerts, over.data(), tr("The saved connections could not be written to the settings file."));
        return false;
    }
    // With an id that was not found there is no name to show, so no alert is made and the result
    // is still true.
    if (config && !kept.empty()) alerts.present(keptSecretsAlert(config->displayName(), kept), over.data());
    return true;
}

}  // namespace dravo
