#include "connections/ProtectionLevelChoice.h"

#include "connections/AppNotifications.h"
#include "model/ConfigManager.h"

namespace dravo {

ProtectionLevelChoice::ProtectionLevelChoice(ConfigManager& configs, std::optional<QString> configId,
                                             NotificationCenter& center)
    : configs_(configs), configId_(std::move(configId)), center_(center) {
    alertSelected_ = storedIsAlert();
}

bool ProtectionLevelChoice::storedIsAlert() const {
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    return config && config->protectionLevel == ProtectionLevel::alert;
}

bool ProtectionLevelChoice::save(bool* writeFailed) {
    if (writeFailed) *writeFailed = false;
    const ConfigPtr config = configId_ ? configs_.find(*configId_) : nullptr;
    if (!config) return false;
    config->protectionLevel = alertSelected_ ? ProtectionLevel::alert : ProtectionLevel::normal;
    const bool written = configs_.update(config);
    if (writeFailed) *writeFailed = !written;
    center_.post(AppNotifications::protectionLevelChanged, nullptr,
                 UserInfo()
                     .set(AppNotifications::Keys::alertMode, alertSelected_)
                     .set(AppNotifications::Keys::configId, *configId_));
    return true;
}

}  // namespace dravo
