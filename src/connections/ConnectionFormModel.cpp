/*
 * Moves a connection between its stored form, the editable fields and the keychain. load() fills
 * the fields, hostEditingEnded() interprets what was typed or pasted as host, buildConfig() turns
 * the fields into a Config without writing anything, and save() runs the last two in order before
 * it writes secrets and then settings. A secret the keyring could not give is carried along as a
 * reason beside an empty field; while that reason stands, the saved item is neither overwritten
 * nor deleted. An empty item name in the built Config means that the secret has no item.
 */
#include "connections/ConnectionFormModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "connections/DecimalInteger.h"
#include "connections/SavedConnectionRemoval.h"
#include "model/ConfigManager.h"
#include "model/SessionSecrets.h"
#include "platform/Keychain.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ConnectionFormModel", text); }

// Maps an empty text to none, which load() turns back into an empty field.
std::optional<QString> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// One keychain item the save writes or deletes.
struct SecretItem {
    QString key;
    // None deletes the item.
    std::optional<QString> text;
};

}  // namespace

// Resolves the bookmark once and derives all the picker's parts from that result, so label, kind
// and buttons agree. Without a bookmark the defaults stand: kind empty, no label, no clear button.
FilePickerState FilePickerState::of(const std::optional<Bookmark>& bookmark) {
    FilePickerState state;
    state.pickTitle = tr("Select...");
    if (!bookmark) return state;
    const BookmarkResolveResult resolved = bookmark->resolve();
    state.pickTitle = tr("Change...");
    state.clearVisible = true;
    if (resolved.isSuccess()) {
        state.kind = Kind::file;
        state.label = resolved.url().toLocalFile();
    } else {
        // A file that is gone stays visible, so the user can change or clear it.
        state.kind = Kind::missing;
        state.label = tr("Failed to locate the file");
        state.labelIsError = true;
    }
    return state;
}

const QStringList& ConnectionFormModel::providerSuffixes() {
    // Each suffix starts with a dot, so a match needs a full domain label before it:
    // "db.upstash.io" matches, "myupstash.io" does not.
    static const QStringList suffixes{QStringLiteral(".upstash.io"), QStringLiteral(".redis.cache.windows.net")};
    return suffixes;
}

ConnectionFormModel::ConnectionFormModel(ConfigManager& configs, Keychain& keychain,
                                         std::optional<QString> existingId, QStringList suffixes)
    : configs_(configs), keychain_(keychain), existingId_(std::move(existingId)), suffixes_(std::move(suffixes)) {}

// Looks the connection up on each call instead of keeping a pointer, so callers must handle null
// when the id is no longer in the list.
ConfigPtr ConnectionFormModel::storedConfig() const {
    return existingId_ ? configs_.find(*existingId_) : nullptr;
}

void ConnectionFormModel::load() {
    const ConfigPtr config = storedConfig();
    if (!config) return;
    fields.name = config->name;
    fields.colorName = config->colorName;
    fields.host = config->host;
    fields.port = QString::number(config->port);
    fields.storePassword = config->storePassword;
    // A secret the keyring does not give is shown as such, never as none.
    const Config::SecretRead password =
        config->storePassword ? config->readPassword(keychain_) : Config::SecretRead{};
    fields.password = password.text.value_or(QString());
    fields.passwordUnreadable = password.unreadable;
    fields.username = config->username;
    fields.sslMode = config->sslMode;
    const bool cluster = config->clusterMode.value_or(false);
    // Packs the two flags into the enum's index: cluster with SSH gives 2 + 1 = 3, clusterOverSSH.
    // buildConfig() takes the same bits apart, so the enum's values must not be renumbered.
    fields.mode = ConnectionMode((cluster ? 2 : 0) + (config->overSSH ? 1 : 0));
    fields.sshHost = config->sshHost.value_or(QString());
    fields.sshPort = config->sshPort ? QString::number(*config->sshPort) : QString();
    fields.sshUsername = config->sshUsername.value_or(QString());
    const Config::SecretRead sshPassword = config->readSSHPassword(keychain_);
    fields.sshPassword = sshPassword.text.value_or(QString());
    fields.sshPasswordUnreadable = sshPassword.unreadable;
    // buildConfig() writes no such choice into the Config, so there is nothing to read back and
    // each load starts with storing.
    fields.storeSSHPassword = true;
    const Config::SecretRead passphrase = config->readSSHPrivateKeyPassphrase(keychain_);
    fields.sshPassphrase = passphrase.text.value_or(QString());
    fields.sshPassphraseUnreadable = passphrase.unreadable;
    fields.sshPrivateKey = config->sshPrivateKey;
    fields.sslClientCertificate = config->sslClientCertificate;
    fields.sslPrivateKey = config->sslPrivateKey;
}

// keepsPassword() holds only when a reason is present, so the reason can be dereferenced after
// this check. The notice disappears as soon as the reason is reset or the strategy changes to
// asking.
std::optional<QString> ConnectionFormModel::passwordNotice() const {
    if (!keepsPassword()) return std::nullopt;
    return Config::unreadablePasswordText(*fields.passwordUnreadable) + QLatin1Char(' ') +
           tr("Saving keeps it; a password typed here replaces it.");
}

std::optional<QString> ConnectionFormModel::sshPasswordNotice() const {
    if (!keepsSSHPassword()) return std::nullopt;
    return Config::unreadableSSHPasswordText(*fields.sshPasswordUnreadable) + QLatin1Char(' ') +
           tr("Saving keeps it; a password typed here replaces it.");
}

void ConnectionFormModel::turnTLSOn() {
    // A verified connection stays verified.
    if (fields.sslMode == SSLMode::disabled) fields.sslMode = SSLMode::insecure;
}

// Only ever raises TLS from disabled; a host that matches no suffix leaves the mode as it was.
void ConnectionFormModel::applyProviderRule(const QString& host) {
    for (const QString& suffix : suffixes_) {
        if (host.endsWith(suffix, Qt::CaseInsensitive)) {
            turnTLSOn();
            return;
        }
    }
}

bool ConnectionFormModel::hostEditingEnded() {
    const QString text = fields.host.trimmed();
    fields.host = text;
    // Remembered because the provider rule may turn TLS on even when the text is a plain host; the
    // last return compares against it.
    const SSLMode sslBefore = fields.sslMode;

    // Every URL is taken apart, also a second one: a URL left in the host
    // field would keep its password in the settings file.
    static const QRegularExpression urlPattern(QStringLiteral("^(rediss?)://"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (const auto match = urlPattern.match(text); match.hasMatch()) {
        const QUrl url(text, QUrl::TolerantMode);
        if (url.isValid()) {
            redisURLParsed_ = true;
            // The pattern ignores case, so the scheme is compared the same way. A plain "redis"
            // URL does not turn off TLS that is already on.
            if (match.captured(1).compare(QLatin1String("rediss"), Qt::CaseInsensitive) == 0) turnTLSOn();
            fields.host = url.host(QUrl::FullyDecoded);
            // Parts the URL does not name leave their fields untouched, here and for the password
            // and port below.
            if (const QString user = url.userName(QUrl::FullyDecoded); !user.isEmpty()) fields.username = user;
            // The password fills its field; how it is kept stays the user's choice.
            if (const QString password = url.password(QUrl::FullyDecoded); !password.isEmpty()) {
                fields.password = password;
                // Without this, a reason left from load() would make save() keep the old item and
                // ignore the pasted password.
                replaceUnreadablePassword();
            }
            // QUrl reports -1 when the URL has no port.
            if (url.port() >= 0) fields.port = QString::number(url.port());
            // "/2" names the database to open, as an imported URL's does.
            QString path = url.path(QUrl::FullyDecoded);
            if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
            // A path that is not a number from 0 up changes nothing. The form has no field for the
            // database, so the number waits in urlDatabase_ until buildConfig() uses it.
            if (const auto database = parseDecimalInteger(path); database && *database >= 0)
                urlDatabase_ = *database;
            applyProviderRule(fields.host);
            return true;
        }
    }

    // "host:port" and "[v6 address]:port" fill both fields.
    static const QRegularExpression hostPort(QStringLiteral("^(?:\\[([^\\]]+)\\]|([^:\\[\\]/@\\s]+)):(\\d{1,5})$"));
    // "[::1]:6380" gives "::1" from the first group, "db:6380" gives "db" from the second. A bare
    // "::1" does not match, because the second group allows no colon, so it stays whole. The range
    // is not checked here: "db:99999" is split too, and portValue() refuses it later.
    if (const auto match = hostPort.match(text); match.hasMatch()) {
        fields.host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        fields.port = match.captured(3);
        applyProviderRule(fields.host);
        return true;
    }

    applyProviderRule(fields.host);
    // Trimming alone does not count as a change, so " db " returns false unless the provider rule
    // turned TLS on.
    return fields.sslMode != sslBefore;
}

// Judges by the name alone, with case taken into account, and does not look at the content.
// "id_ed25519.pub" and "known_hosts" are refused, while "config.pem" is accepted because only the
// exact name "config" is excluded.
bool ConnectionFormModel::isSelectableKeyFile(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    return info.suffix() != QLatin1String("pub") && name != QLatin1String("config") &&
           name != QLatin1String("known_hosts");
}

std::optional<qint64> ConnectionFormModel::portValue(const QString& text, qint64 defaultValue) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return defaultValue;
    const auto number = parseDecimalInteger(trimmed);
    if (!number) return defaultValue;
    // None means refused, which is different from falling back: with a default of 6379, "" gives
    // 6379, while "0" and "70000" give none.
    if (*number < 1 || *number > 65535) return std::nullopt;
    return *number;
}

ConnectionFormModel::Built ConnectionFormModel::buildConfig(const QString& id) const {
    const QString title = tr("Failed to save the connection");
    const auto port = portValue(fields.port, defaultPort);
    if (!port) return {nullptr, DravoError::operationFailed(title, tr("The port must be a number from 1 to 65535."))};
    auto sshPort = portValue(fields.sshPort, defaultSSHPort);
    if (!sshPort) {
        // A bad SSH port blocks saving only while its row is visible. In standalone mode "70000"
        // is replaced by 22, since the user could not see which field was refused.
        if (sshRowsVisible())
            return {nullptr,
                    DravoError::operationFailed(title, tr("The SSH port must be a number from 1 to 65535."))};
        sshPort = defaultSSHPort;
    }

    // A saved secret the keyring did not give keeps the item it was saved in.
    const ConfigPtr stored = existingId_ ? configs_.find(id) : nullptr;
    // Picks the item name for one secret: the stored name when the item is kept, the new name when
    // there is text to store, otherwise empty. save() reads an empty name as an order to delete
    // the item.
    const auto itemKey = [&](bool kept, const QString& storedKey, bool typed, const QString& newKey) {
        if (kept) return stored ? storedKey : QString();
        return typed ? newKey : QString();
    };
    const QString host = fields.host.trimmed();
    auto config = std::make_shared<Config>(
        id, fields.name.trimmed(), host.isEmpty() ? QStringLiteral("localhost") : host, *port,
        itemKey(keepsPassword(), stored ? stored->passwordKeychainId : QString(),
                fields.storePassword && !fields.password.isEmpty(), Config::passwordItemKey(id)),
        fields.storePassword, fields.username.trimmed(), fields.sslMode);
    Config& c = *config;
    c.colorName = fields.colorName;
    // Bit 0 is SSH and bit 1 is cluster, the reverse of load(): mode 2 gives cluster without SSH.
    const int mode = int(fields.mode);
    c.overSSH = (mode & 1) != 0;
    c.clusterMode = (mode & 2) != 0;
    c.sshHost = nonEmpty(fields.sshHost.trimmed());
    c.sshPort = *sshPort;
    c.sshPasswordKeychainId =
        itemKey(keepsSSHPassword(), stored ? stored->sshPasswordKeychainId : QString(),
                fields.storeSSHPassword && !fields.sshPassword.isEmpty(), Config::sshPasswordItemKey(id));
    c.sshUsername = fields.sshUsername.trimmed();
    c.sshPrivateKey = fields.sshPrivateKey;
    c.sslClientCertificate = fields.sslClientCertificate;
    c.sslPrivateKey = fields.sslPrivateKey;
    // The passphrase has no storage choice, so any text in its field is stored. This optional is
    // set in every case, to an empty string if need be, and save() relies on that when it
    // dereferences it.
    c.sshPrivateKeyPassphraseKeychainId =
        itemKey(keepsSSHPassphrase(),
                stored ? stored->sshPrivateKeyPassphraseKeychainId.value_or(QString()) : QString(),
                !fields.sshPassphrase.isEmpty(), Config::sshPassphraseItemKey(id));

    // Settings the form does not show come from the stored connection.
    if (stored) {
        c.protectionLevel = stored->protectionLevel;
        c.folderId = stored->folderId;
        c.favorites = stored->favorites;
        c.favoritesPerDB = stored->favoritesPerDB;
        c.hideFavoriteSection = stored->hideFavoriteSection;
        c.scanCount = stored->scanCount;
        c.defaultDB = stored->defaultDB;
        c.defaultKeyPattern = stored->defaultKeyPattern;
        c.keepAlive = stored->keepAlive;
        c.deleteConfirmation = stored->deleteConfirmation;
        c.contentRules = stored->contentRules;
    }
    // Must come after the stored settings are copied, or the old default database would replace
    // the one from the pasted URL.
    if (urlDatabase_) c.defaultDB = *urlDatabase_;
    c.passwordInMemory.reset();
    return {config, std::nullopt};
}

// Interprets the host first, as the user may save while that field still has focus. Refused fields
// return before the keychain is touched.
ConnectionFormModel::SaveResult ConnectionFormModel::save() {
    hostEditingEnded();
    // The keychain item names are derived from this id, so a new connection needs it before
    // anything is built.
    const QString id = existingId_.value_or(Config::makeId());
    Built built = buildConfig(id);
    if (built.error) return {nullptr, false, built.error};
    const ConfigPtr config = built.config;

    // Each secret's item is written with the field's text, or deleted; one
    // the keyring did not give and the user did not replace is left alone.
    std::vector<SecretItem> items;
    const auto secret = [&](bool kept, const QString& key, const QString& storedKey, const QString& text) {
        // A kept secret gets no entry at all, so neither the write loop nor the delete loop below
        // reaches its item.
        if (kept) return;
        items.push_back({key, storedKey.isEmpty() ? std::nullopt : std::optional<QString>(text)});
    };
    secret(keepsPassword(), Config::passwordItemKey(id), config->passwordKeychainId, fields.password);
    secret(keepsSSHPassword(), Config::sshPasswordItemKey(id), config->sshPasswordKeychainId,
           fields.sshPassword);
    secret(keepsSSHPassphrase(), Config::sshPassphraseItemKey(id), *config->sshPrivateKeyPassphraseKeychainId,
           fields.sshPassphrase);

    // Writes first, each remembering what it replaced, so a failure can put
    // every item back; deletions only once everything else succeeded. An
    // item whose content the keyring did not give is never put back: it
    // keeps what this save wrote rather than lose the saved secret.
    const ConfigPtr stored = existingId_ ? configs_.find(id) : nullptr;
    // Tells whether the stored connection refers to this item, which decides how its previous
    // content is read below.
    const auto named = [&](const QString& key) {
        return stored && (stored->passwordKeychainId == key || stored->sshPasswordKeychainId == key ||
                          stored->sshPrivateKeyPassphraseKeychainId.value_or(QString()) == key);
    };
    std::vector<std::pair<QString, Config::SecretRead>> replaced;
    auto rollBack = [&] {
        // Undoes the writes from last to first. An item that had no text before is removed rather
        // than set to an empty one.
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            const Config::SecretRead& previous = it->second;
            if (previous.unreadable) continue;
            if (previous.text)
                keychain_.set(it->first, *previous.text);
            else
                keychain_.remove(it->first);
        }
    };
    for (const SecretItem& item : items) {
        if (!item.text) continue;
        // Has to be read before the write below, which overwrites the only copy of the old
        // content.
        const Config::SecretRead previous = named(item.key) ? Config::readNamedSecret(keychain_, item.key)
                                                            : Config::readUnnamedSecret(keychain_, item.key);
        if (!keychain_.set(item.key, *item.text)) {
            // Taken before the rollback, whose own keychain calls could replace the last error.
            const QString reason = keychain_.lastErrorText();
            rollBack();
            return {nullptr, false,
                    DravoError::operationFailed(tr("Failed to save the password in the keychain."), reason)};
        }
        // Recorded only after a successful write: if the second of three writes fails, the
        // rollback restores the first item alone.
        replaced.emplace_back(item.key, previous);
    }

    // A failed write leaves the list in memory as the file holds it.
    if (!configs_.update(config)) {
        // The secrets are already written at this point, so they have to be put back to fit the
        // settings that stayed in force.
        rollBack();
        return {nullptr, false,
                DravoError::operationFailed(tr("Failed to save the connection"),
                                            tr("The saved connections could not be written to the settings file."))};
    }
    for (const SecretItem& item : items) {
        // Deletions are not recorded in `replaced` and could not be undone, so they wait until the
        // settings no longer name these items.
        if (!item.text) keychain_.remove(item.key);
    }
    // What was typed for the connection in this run may no longer fit it.
    if (existingId_) SessionSecrets::shared().forgetConnection(*existingId_);
    return {config, !existingId_.has_value(), std::nullopt};
}

bool ConnectionFormModel::deleteConnection(AlertPresenter& alerts, QObject* window) {
    // A connection that was never saved has nothing to delete, and no message is shown.
    if (!existingId_) return false;
    return deleteSavedConnection(configs_, *existingId_, alerts, window);
}

}  // namespace dravo
