#pragma once

#include "model/Config.h"
#include "model/DravoError.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace dravo {

class AlertPresenter;
class Keychain;

// A Redis URL read into a new connection: what the import sheet saves.
struct ConnectionURL {
    ConfigPtr config;
    // The password component, when the URL has one (an empty one included).
    std::optional<QString> password;
};

// Reads typed text as a Redis URL ("redis://" is put in front when the text
// has no "://"). None when the URL parser rejects it.
std::optional<ConnectionURL> parseConnectionURL(const QString& text);

// The import-from-URL sheet without its widgets.
class ImportURLSheet {
public:
    // Receives each imported connection: the caller saves it and announces
    // it, or says why it could not be saved.
    using ImportedHandler = std::function<std::optional<DravoError>(const ConfigPtr&)>;

    ImportURLSheet(Keychain& keychain, AlertPresenter& alerts, ImportedHandler imported);

    static bool importEnabled(const QString& text) { return !text.isEmpty(); }

    // The Import action. True when the connection was imported and the sheet
    // is to be dismissed; false when an alert was shown (on `window`, or
    // modally without one) and the sheet keeps the text for correction. When
    // the save fails, the password item written for it is removed again.
    bool importURL(const QString& text, QObject* window);

private:
    Keychain& keychain_;
    AlertPresenter& alerts_;
    ImportedHandler imported_;
};

} // namespace dravo
