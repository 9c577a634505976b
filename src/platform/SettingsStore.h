#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace dravo {

// Names of the fixed settings keys. Their defaults are in one table in
// SettingsStore.cpp (SettingsStore::defaultValue). Secrets never go here.
namespace SettingsKeys {
inline constexpr const char* clusters = "clusters";
inline constexpr const char* connectionItems = "connectionItems";
inline constexpr const char* queries = "queries";
inline constexpr const char* enabledEncoders = "enabledEncoders";
inline constexpr const char* pageSize = "pageSize";
inline constexpr const char* historyLimit = "historyLimit";
inline constexpr const char* defaultScanCount = "defaultScanCount";
inline constexpr const char* keytSeparator = "keytSeparator";
inline constexpr const char* foldLevel = "foldLevel";
inline constexpr const char* editorFontSize = "editorFontSize";
inline constexpr const char* editorFontName = "editorFontName";
inline constexpr const char* autoFormatJSON = "autoFormatJSON";
inline constexpr const char* theme = "theme";
inline constexpr const char* sshConfigFile = "sshConfigFile";
inline constexpr const char* accessibleFiles = "accessibleFiles";
inline constexpr const char* windowSizeSingleContentEdit = "windowSizeSingleContentEdit";
inline constexpr const char* showOnlyLastPart = "showOnlyLastPart";
inline constexpr const char* keyTypeStyle = "keyTypeStyle";
inline constexpr const char* fuzzySearch = "fuzzySearch";
inline constexpr const char* skipFuzzySearchWithExclamation = "skipFuzzySearchWithExclamation";
inline constexpr const char* alternatingRowBackgroundColor = "alternatingRowBackgroundColor";
inline constexpr const char* parseUnicodeSequence = "parseUnicodeSequence";
inline constexpr const char* reviewWorthyLevel = "reviewWorthyLevel";
inline constexpr const char* lastReviewRequestMajorVersion = "lastReviewRequestMajorVersion";
// Seconds the server may take to answer a request before the connection is
// closed (0: no deadline).
inline constexpr const char* requestTimeout = "requestTimeout";
}  // namespace SettingsKeys

// The user's settings: an INI file under the XDG config folder (a given file
// in tests). Record values are JSON data. Every read looks at the file again
// (its identity, size and times: it is read anew when any of them changed)
// and every write is flushed at once, so two processes never hide each
// other's writes behind a cache. Main thread only.
class SettingsStore {
  public:
    explicit SettingsStore(const QString& iniFilePath);

    // The application's store ($XDG_CONFIG_HOME/Dravo/Dravo.ini), unless a
    // test replaced it with setStandard.
    static SettingsStore& standard();
    static void setStandard(std::shared_ptr<SettingsStore> store);
    // Where the application's store lies: $XDG_CONFIG_HOME/Dravo/Dravo.ini,
    // or ~/.config/Dravo/Dravo.ini without an absolute XDG_CONFIG_HOME.
    static QString defaultFilePath();

    // The default of a fixed key; an invalid QVariant means "absent".
    static QVariant defaultValue(const QString& key);

    QString filePath() const { return settings_->fileName(); }

    bool contains(const QString& key);
    // The stored value; none when the key is absent (defaults not applied).
    std::optional<QVariant> storedValue(const QString& key);
    // The stored value, or the key's default.
    QVariant value(const QString& key);

    // Typed reads: a stored value that is not of the type reads as the
    // default (after its bytes are copied aside).
    qint64 integer(const QString& key);
    bool boolean(const QString& key);
    QString text(const QString& key);
    std::optional<QString> optionalText(const QString& key);
    // Raw data of a record-valued key, or its default data; none when absent.
    std::optional<QByteArray> data(const QString& key);

    // A record-valued key decoded from its JSON data. Absent gives the
    // default's decoding (or fallback); data that does not decode is copied
    // aside (key + ".unreadable-" + UTC time) and reads as fallback.
    template <class T>
    T decoded(const QString& key, const std::function<std::optional<T>(const QByteArray&)>& decode,
              T fallback) {
        const auto stored = storedData(key);
        if (stored) {
            if (auto value = decode(*stored)) return std::move(*value);
            backUpUnreadable(key);
            return fallback;
        }
        const QVariant def = defaultValue(key);
        if (def.isValid()) {
            if (auto value = decode(def.toByteArray())) return std::move(*value);
        }
        return fallback;
    }

    // Writes are flushed at once; false when the file could not be written,
    // and then the store keeps the value it had.
    bool setValue(const QString& key, const QVariant& value);
    bool setData(const QString& key, const QByteArray& data);
    bool remove(const QString& key);

    // Copies the stored raw value of key aside under key + ".unreadable-" +
    // UTC time, unless an earlier copy already holds the same bytes. Returns
    // the key of the copy (existing or new); empty when there is nothing to copy.
    QString backUpUnreadable(const QString& key);

    QStringList allKeys();
    // Flushes pending writes; false when the file could not be written.
    bool sync();

  private:
    std::optional<QByteArray> storedData(const QString& key);
    static QByteArray rawBytes(const QVariant& value);
    // A write the file refused: the change is taken back, so that no later
    // write carries it to the file and no reader sees it.
    void takeBack(const QString& key, bool had, const QVariant& previous);
    // QSettings keeps the first error it met for good: after one, a fresh
    // object (on the same file, with the same cached contents) reports the
    // outcome of the next write.
    void clearError();

    // Before a read: takes in the file again when it changed since the
    // last time this store synchronised with it. An unchanged file is not
    // synchronised again (that takes the file's lock: a file created and
    // removed for every read).
    void refresh();
    // Synchronises with the file (writing what is pending, reading what
    // changed) and notes the file as it is afterwards.
    void syncFile();

    // What a look at the file shows of it: which file, its size and times.
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0;  // nanoseconds
        qint64 changed = 0;   // nanoseconds, of the file's metadata
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    FileStamp stampNow() const;

    std::unique_ptr<QSettings> settings_;
    std::optional<FileStamp> synced_;  // the file at the last synchronisation
};

}  // namespace dravo
