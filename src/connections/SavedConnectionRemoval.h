#pragma once

#include <QString>

#include <vector>

#include "model/Alert.h"
#include "model/ConfigManager.h"

class QObject;

namespace dravo {

// The one way a saved connection is deleted at the user's word (the
// saved-connections list's Delete, the connection form's Delete): it goes
// with its keyring items, and the user is told once, over `window`, what
// could not be done: the settings file not written (the connection stays),
// or which saved secrets the keyring kept (the connection goes all the
// same). Asking first is the caller's job. False when the connection is
// still saved.
bool deleteSavedConnection(ConfigManager& configs, const QString& id, AlertPresenter& alerts, QObject* window);

// Says which saved secrets of the deleted connection `name` the keyring
// kept, by the keyring's name and the item's label, and why.
Alert keptSecretsAlert(const QString& name, const std::vector<KeptSecret>& kept);

}  // namespace dravo
