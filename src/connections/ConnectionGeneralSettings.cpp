/*
 * Turns a connection's general options into display text and switches, and turns edited input back
 * into stored values. The store methods share changeStored, which looks the connection up by id,
 * applies one change to a copy and passes the copy to ConfigManager::update. No Config is held
 * between calls, so each one works on what is stored at that moment.
 */
#include "connections/ConnectionGeneralSettings.h"

#include <algorithm>

#include "model/ConfigManager.h"
#include "platform/SettingsStore.h"

namespace dravo {

ConnectionGeneralSettings::ConnectionGeneralSettings(ConfigManager& configs, SettingsStore& settings,
                                                     std::optional<QString> configId)
    : configs_(configs), settings_(settings), configId_(std::move(configId)) {}

qint64 ConnectionGeneralSettings::clampedInteger(const QString& text, qint64 defaultValue, qint64 min,
                                                 qint64 max) {
    const QString trimmed = text.trimmed();
    // The default is returned as given, without being held to the bounds.
    if (trimmed.isEmpty()) return defaultValue;
    const int start = (trimmed[0] == QLatin1Char('+') || trimmed[0] == QLatin1Char('-')) ? 1 : 0;
    if (start == trimmed.size()) return defaultValue;
    // Accepts ASCII digits alone after the optional sign, so a failed conversion below can only
    // mean overflow. "12a" gives the default, "+5" gives 5, and twenty nines give max.
    for (int i = start; i < trimmed.size(); ++i) {
        if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')) return defaultValue;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    // Digits that overflow 64 bits still lie beyond a bound.
    if (!ok) return trimmed[0] == QLatin1Char('-') ? min : max;
    return std::clamp(value, min, max);
}

qint64 ConnectionGeneralSettings::globalScanCount() const {
    return settings_.integer(QString::fromLatin1(SettingsKeys::defaultScanCount));
}

std::optional<ConnectionGeneralSettings::Shown> ConnectionGeneralSettings::shown() const {
    if (!configId_) return std::nullopt;
    const ConfigPtr config = configs_.find(*configId_);
    if (!config) return std::nullopt;
    Shown shown;
    // A connection's own count is shown as text. Without one the field stays empty and the global
    // count appears as its placeholder, so the user can tell the two apart.
    if (config->scanCount)
        shown.scanCount = QString::number(*config->scanCount);
    else
        shown.scanCountPlaceholder = QString::number(globalScanCount());
    shown.defaultDB = QString::number(config->defaultDB.value_or(0));
    shown.defaultKeyPattern = config->defaultKeyPattern.value_or(QString());
    // An option that was never stored reads as on, here and for the delete confirmation.
    shown.keepAlive = config->keepAlive.value_or(true);
    shown.deleteConfirmation = config->deleteConfirmation.value_or(true);
    return shown;
}

namespace {

template <class Change>
bool changeStored(ConfigManager& configs, const std::optional<QString>& id, Change change) {
    if (!id) return false;
    const ConfigPtr stored = configs.find(*id);
    if (!stored) return false;
    // Changed on a copy: a write that fails leaves the stored connection as it was.
    auto config = std::make_shared<Config>(*stored);
    change(*config);
    return configs.update(config);
}

}  // namespace

bool ConnectionGeneralSettings::storeScanCount(const QString& text) {
    const qint64 global = globalScanCount();
    return changeStored(configs_, configId_, [&](Config& c) {
        // The test is on the untrimmed text: an empty field returns to the global count, while
        // blanks or "abc" store the present global count as the connection's own, which later
        // changes to the global one no longer affect. "0" stores 1.
        if (text.isEmpty())
            c.scanCount.reset();
        else
            c.scanCount = clampedInteger(text, global, minScanCount, maxScanCount);
    });
}

bool ConnectionGeneralSettings::storeDefaultDB(const QString& text) {
    // "-3" stores 0, "250000" stores 100000 and empty text stores 0.
    return changeStored(configs_, configId_,
                        [&](Config& c) { c.defaultDB = clampedInteger(text, 0, 0, maxDefaultDB); });
}

bool ConnectionGeneralSettings::storeDefaultKeyPattern(const QString& text) {
    return changeStored(configs_, configId_, [&](Config& c) {
        // shown() presents an empty pattern and a missing one alike, as empty text, so a typed "*"
        // comes back as an empty field.
        c.defaultKeyPattern = text == QLatin1String("*") ? QString() : text;
    });
}

bool ConnectionGeneralSettings::storeKeepAlive(bool on) {
    // Stores true explicitly, unlike the delete confirmation, which drops its value when switched
    // on.
    return changeStored(configs_, configId_, [&](Config& c) { c.keepAlive = on; });
}

bool ConnectionGeneralSettings::storeDeleteConfirmation(bool on) {
    return changeStored(configs_, configId_, [&](Config& c) {
        if (on)
            c.deleteConfirmation.reset();
        else
            c.deleteConfirmation = false;
    });
}

}  // namespace dravo
