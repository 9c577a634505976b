/*
 * Turns typed text into a new connection and passes it to a handler that saves it.
 * parseConnectionURL() builds the Config and returns the password beside it, not in it.
 * importURL() then writes the password to the keychain, puts the item's key on that same Config
 * and calls the handler, in that order. If the handler reports an error, the keychain item is
 * removed again.
 */
#include "model/ImportURLSheet.h"

#include "model/Alert.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QUrl>

#include <charconv>

namespace dravo {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ImportURLSheet", text);
}

// QUrl folds "user:@host" into "user@host"; the empty password it drops is
// still a password the user typed, so the authority is looked at directly.
bool hasPasswordComponent(const QString& url)
{
    const qsizetype start = url.indexOf(QStringLiteral("://"));
    if (start < 0)
        return false;
    qsizetype end = url.size();
    // The authority ends at the first of these, so an '@' or ':' in the path, query or fragment
    // does not count.
    for (const QChar stop : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype at = url.indexOf(stop, start + 3);
        if (at >= 0 && at < end)
            end = at;
    }
    const QStringView authority = QStringView(url).mid(start + 3, end - start - 3);
    // A colon counts only to the left of the last '@': "user:@host" leaves "user:" and gives true,
    // while the colon in "host:6379" belongs to the port.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    return at >= 0 && authority.left(at).contains(QLatin1Char(':'));
}

// A decimal integer with an optional sign, nothing else.
std::optional<qint64> decimalInteger(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // std::from_chars takes a minus but no plus, so the plus is skipped by hand. "+-5" has to be
    // refused here, or it would read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return std::nullopt;
    }
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Reading stops at the first character that is no digit, so "2a" leaves ptr short of end and
    // gives none, as do empty text and values outside 64 bits.
    if (begin == end || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ConnectionURL> parseConnectionURL(const QString& typed)
{
    const QString text = typed.contains(QStringLiteral("://")) ? typed : QStringLiteral("redis://") + typed;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;

    const QString urlHost = url.host(QUrl::FullyDecoded);
    const int urlPort = url.port();
    const QString host = urlHost.isEmpty() ? QStringLiteral("localhost") : urlHost;
    const qint64 port = urlPort < 0 ? 6379 : urlPort;

    QString name;
    if (!urlHost.isEmpty() && urlPort >= 0)
        name = urlHost + QLatin1Char(':') + QString::number(urlPort);
    else if (!urlHost.isEmpty())
        name = urlHost;
    else
        name = QString::number(port);

    // As typed: the parser lower-cases schemes, and "TLS" is not "tls" here.
    const QString scheme = text.left(text.indexOf(QLatin1Char(':')));
    const SSLMode sslMode = (scheme == QLatin1String("rediss") || scheme == QLatin1String("tls"))
                                ? SSLMode::insecure
                                : SSLMode::disabled;
    auto config = std::make_shared<Config>(Config::makeId(), name, host, port, QString(), true,
                                           url.userName(QUrl::FullyDecoded), sslMode);

    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // A path that is not a number leaves the default database unset; the URL is still accepted.
    config->defaultDB = decimalInteger(path);

    ConnectionURL result{config, std::nullopt};
    if (hasPasswordComponent(text))
        result.password = url.password(QUrl::FullyDecoded);
    return result;
}

ImportURLSheet::ImportURLSheet(Keychain& keychain, AlertPresenter& alerts, ImportedHandler imported)
    : keychain_(keychain), alerts_(alerts), imported_(std::move(imported))
{
}

bool ImportURLSheet::importURL(const QString& text, QObject* window)
{
    auto parsed = parseConnectionURL(text);
    if (!parsed) {
        showAlert(alerts_, window, tr("%1 is not a valid URL").arg(text));
        return false;
    }
    Config& config = *parsed->config;
    if (parsed->password) {
        const QString key = Config::passwordItemKey(config.id);
        if (!keychain_.set(key, *parsed->password)) {
            // A saved connection naming a keychain item that was never
            // written would fail to log in without saying why.
            showError(alerts_, window,
                      DravoError::operationFailed(tr("Failed to save the password in the keychain."),
                                                  keychain_.lastErrorText()));
            return false;
        }
        // config refers to the object the handler receives, so the key has to be set before that
        // call.
        config.passwordKeychainId = key;
    }
    // Calling an empty std::function throws, so without a handler this step is passed over.
    if (imported_) {
        if (const auto error = imported_(parsed->config)) {
            if (!config.passwordKeychainId.isEmpty())
                keychain_.remove(config.passwordKeychainId);
            showError(alerts_, window, *error);
            return false;
        }
    }
    return true;
}

} // namespace dravo
