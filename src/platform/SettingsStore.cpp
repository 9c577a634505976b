/*
 * Keeps settings in an INI file through QSettings and falls back to a fixed table of defaults.
 * Lookups of a stored value first compare the file's current stamp with the one noted after the
 * last synchronisation, and synchronise only when they differ. A write clears an earlier error,
 * changes the value in memory, flushes it and undoes the change when the flush fails. Numbers and
 * booleans are parsed from text; what does not parse is copied aside under a key of its own and
 * the default is returned.
 */
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <map>

#include <sys/stat.h>

namespace dravo {

namespace {

// Returned by reference, so that standard() and setStandard() work on the same pointer.
std::shared_ptr<SettingsStore>& standardStore() {
    static std::shared_ptr<SettingsStore> store;
    return store;
}

// Every fixed key with its default. Record-valued keys hold their default
// as JSON data; an invalid QVariant means the key is absent by default.
const std::map<QString, QVariant>& defaults() {
    // An entry with an invalid QVariant reads the same as a key missing from the table:
    // defaultValue() gives an invalid QVariant for both.
    static const std::map<QString, QVariant> table{
        {SettingsKeys::clusters, QByteArray("[]")},
        {SettingsKeys::connectionItems, QByteArray("[]")},
        {SettingsKeys::queries, QByteArray("[]")},
        {SettingsKeys::enabledEncoders, QByteArray("[]")},
        {SettingsKeys::pageSize, qint64(100)},
        {SettingsKeys::historyLimit, qint64(200)},
        {SettingsKeys::defaultScanCount, qint64(1000)},
        {SettingsKeys::keytSeparator, QStringLiteral(":")},
        {SettingsKeys::foldLevel, qint64(5)},
        {SettingsKeys::editorFontSize, qint64(14)},
        {SettingsKeys::editorFontName, QVariant()},
        {SettingsKeys::autoFormatJSON, true},
        // 0 follows the system, 1 light, anything else dark.
        {SettingsKeys::theme, qint64(0)},
        {SettingsKeys::sshConfigFile, QVariant()},
        {SettingsKeys::accessibleFiles, QVariant()},
        {SettingsKeys::windowSizeSingleContentEdit, QVariant()},
        {SettingsKeys::showOnlyLastPart, false},
        {SettingsKeys::keyTypeStyle, qint64(0)},
        {SettingsKeys::fuzzySearch, qint64(0)},
        {SettingsKeys::skipFuzzySearchWithExclamation, false},
        {SettingsKeys::alternatingRowBackgroundColor, true},
        {SettingsKeys::parseUnicodeSequence, false},
        {SettingsKeys::reviewWorthyLevel, qint64(0)},
        {SettingsKeys::lastReviewRequestMajorVersion, QVariant()},
        {SettingsKeys::requestTimeout, qint64(30)},
    };
    return table;
}

}  // namespace

QString SettingsStore::defaultFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is ignored like an empty one, as it would make the file depend on the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Dravo/Dravo.ini");
}

// synced_ starts out empty, so the first read synchronises whatever the state of the file.
SettingsStore::SettingsStore(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

SettingsStore& SettingsStore::standard() {
    auto& store = standardStore();
    // Created on first use. After setStandard(nullptr) the next call creates a new one; a
    // reference obtained before a replacement lives only as long as someone still holds the old
    // store.
    if (!store) store = std::make_shared<SettingsStore>(defaultFilePath());
    return *store;
}

void SettingsStore::setStandard(std::shared_ptr<SettingsStore> store) { standardStore() = std::move(store); }

QVariant SettingsStore::defaultValue(const QString& key) {
    const auto& table = defaults();
    auto it = table.find(key);
    return it == table.end() ? QVariant() : it->second;
}

SettingsStore::FileStamp SettingsStore::stampNow() const {
    struct stat info {};
    const QByteArray path = QFile::encodeName(settings_->fileName());
    // A failed stat gives the empty stamp. Two of these compare equal, so a file that stays absent
    // is not synchronised on every read.
    if (::stat(path.constData(), &info) != 0) return {};
    // Whole nanoseconds tell apart writes within one second: 5 s and 7 ns become 5000000007.
    auto nanoseconds = [](const timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {true,
            quint64(info.st_dev),
            quint64(info.st_ino),
            qint64(info.st_size),
            nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

void SettingsStore::syncFile() {
    settings_->sync();
    // Taken after the sync, which may itself write the file: an earlier stamp would differ at the
    // next read and cause a needless sync.
    synced_ = stampNow();
}

void SettingsStore::refresh() {
    if (synced_ && *synced_ == stampNow()) return;
    syncFile();
}

bool SettingsStore::contains(const QString& key) {
    refresh();
    return settings_->contains(key);
}

std::optional<QVariant> SettingsStore::storedValue(const QString& key) {
    refresh();
    if (!settings_->contains(key)) return std::nullopt;
    return settings_->value(key);
}

QVariant SettingsStore::value(const QString& key) {
    if (auto stored = storedValue(key)) return *stored;
    return defaultValue(key);
}

// Parses the value's text, as a number read from an INI file comes back as a string. " 42 " gives
// 42; "12x" is copied aside and gives the default, or 0 for a key without one.
qint64 SettingsStore::integer(const QString& key) {
    if (auto stored = storedValue(key)) {
        bool ok = false;
        const qint64 value = stored->toString().trimmed().toLongLong(&ok);
        if (ok) return value;
        backUpUnreadable(key);
    }
    return defaultValue(key).toLongLong();
}

// Accepts only these four words, in any case. QVariant's own conversion would take a text such as
// "yes" for true; here it is copied aside and the default applies.
bool SettingsStore::boolean(const QString& key) {
    if (auto stored = storedValue(key)) {
        const QString text = stored->toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
        if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
        backUpUnreadable(key);
    }
    return defaultValue(key).toBool();
}

QString SettingsStore::text(const QString& key) { return optionalText(key).value_or(QString()); }

std::optional<QString> SettingsStore::optionalText(const QString& key) {
    if (auto stored = storedValue(key)) return stored->toString();
    const QVariant def = defaultValue(key);
    if (!def.isValid()) return std::nullopt;
    return def.toString();
}

std::optional<QByteArray> SettingsStore::data(const QString& key) {
    // A stored value wins even when it is empty; the default is only for an absent key.
    if (auto stored = storedData(key)) return stored;
    const QVariant def = defaultValue(key);
    if (!def.isValid()) return std::nullopt;
    return def.toByteArray();
}

// Leaves defaults out, so that decoded() copies aside only data that really was stored.
std::optional<QByteArray> SettingsStore::storedData(const QString& key) {
    auto stored = storedValue(key);
    if (!stored) return std::nullopt;
    return rawBytes(*stored);
}

QByteArray SettingsStore::rawBytes(const QVariant& value) {
    // Data written by us comes back as a byte array; a hand-edited file may
    // hold plain text, which is kept as its UTF-8 bytes.
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
    // QSettings splits an unquoted INI value at its commas: a hand-typed [1,2] arrives as "[1" and
    // "2]" and is joined to [1,2] again.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(',')).toUtf8();
    return value.toString().toUtf8();
}

bool SettingsStore::setValue(const QString& key, const QVariant& value) {
    // Must come first: an error left from an earlier write would make sync() report this one as
    // failed.
    clearError();
    const bool had = settings_->contains(key);
    const QVariant previous = settings_->value(key);
    settings_->setValue(key, value);
    if (sync()) return true;
    takeBack(key, had, previous);
    return false;
}

void SettingsStore::takeBack(const QString& key, bool had, const QVariant& previous) {
    if (had)
        settings_->setValue(key, previous);
    else
        settings_->remove(key);
    // Comes after the value is restored, since the fresh object takes over the cached contents as
    // they are then.
    clearError();
}

void SettingsStore::clearError() {
    if (settings_->status() == QSettings::NoError) return;
    // Made before the old one goes: the file's cached contents, with the
    // change taken back, stay shared and are not read again.
    auto fresh = std::make_unique<QSettings>(settings_->fileName(), QSettings::IniFormat);
    settings_ = std::move(fresh);
}

bool SettingsStore::setData(const QString& key, const QByteArray& data) {
    return setValue(key, QVariant(data));
}

bool SettingsStore::remove(const QString& key) {
    clearError();
    const bool had = settings_->contains(key);
    const QVariant previous = settings_->value(key);
    settings_->remove(key);
    if (sync()) return true;
    takeBack(key, had, previous);
    return false;
}

// The unreadable value itself stays under its key, so each later read of it comes here again.
QString SettingsStore::backUpUnreadable(const QString& key) {
    const auto stored = storedValue(key);
    if (!stored) return {};
    const QByteArray bytes = rawBytes(*stored);
    const QString prefix = key + QStringLiteral(".unreadable-");
    // One copy per distinct unreadable value: readers may run often.
    for (const QString& existing : settings_->allKeys()) {
        // With "abc" stored for a number, the first read makes a copy and the second finds it here
        // by its bytes.
        if (existing.startsWith(prefix) && rawBytes(settings_->value(existing)) == bytes) return existing;
    }
    // Two different values copied within the same millisecond would get the same name; a "+" is
    // appended until the name is free.
    QString backupKey = prefix + QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    while (settings_->contains(backupKey)) backupKey += QLatin1Char('+');
    settings_->setValue(backupKey, QVariant(bytes));
    syncFile();
    return backupKey;
}

// Lists what the file holds: copies made by backUpUnreadable() are included, keys that have only a
// default are not.
QStringList SettingsStore::allKeys() {
    refresh();
    return settings_->allKeys();
}

// Unlike refresh(), synchronises even when the stamp is unchanged, as pending changes do not show
// in the file.
bool SettingsStore::sync() {
    syncFile();
    return settings_->status() == QSettings::NoError;
}

}  // namespace dravo
