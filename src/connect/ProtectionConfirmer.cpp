#include "connect/ProtectionConfirmer.h"

#include <QStringList>
#include <mutex>

#include "connect/widgets/ProtectionAlertConfirmer.h"
#include "model/CommandText.h"
#include "model/RedisCommandManager.h"

namespace dravo {

namespace {

// The bytes of an argument that are read to show it.
constexpr std::size_t prefixBytes = 1200;
constexpr qsizetype shownLength = 180;
// A command's arguments and the whole text are cut after this many
// characters (with an ellipsis): a deletion of millions of names would
// otherwise be formatted and laid out whole before the alert shows.
constexpr qsizetype lineLimit = 16 * 1024;
constexpr qsizetype textLimit = 64 * 1024;
const QChar ellipsis(0x2026);

// The text cut to `limit` characters and an ellipsis, never inside a
// surrogate pair.
void cutText(QString& text, qsizetype limit) {
    if (text.size() <= limit) return;
    qsizetype cut = limit;
    if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
    text += ellipsis;
}

std::mutex confirmerMutex;
std::shared_ptr<ProtectionConfirmer> installedConfirmer;

}  // namespace

QString protectedArgumentText(const vantor::RESPValue& argument) {
    using Kind = vantor::RESPValue::Kind;
    QString shown;
    if (argument.kind() == Kind::bulkString || argument.kind() == Kind::simpleString) {
        // Written as the console reads it back, so spaces, quotes and bytes
        // that are not text are told apart. Only the first bytes can make the
        // first characters (every byte gives at least one), so a longer
        // argument is read no further and shown quoted whatever follows.
        const std::string_view bytes = argument.bytesView();
        const std::string_view first = bytes.substr(0, prefixBytes);
        shown = consoleArgumentText(QByteArray(first.data(), qsizetype(first.size())), bytes.size() > prefixBytes);
    } else if (const auto text = argument.string()) {
        shown = consoleArgumentText(QByteArray::fromStdString(*text));
    } else {
        return QStringLiteral("{BINARY DATA}");
    }
    if (shown.size() > shownLength) {
        cutText(shown, shownLength);
    }
    return shown;
}

void formatProtectedCommand(const ProtectedCommand& command, bool& firstLine, std::vector<ProtectedTextRun>& text,
                            NamedAssets::Appearance appearance) {
    if (firstLine)
        firstLine = false;
    else
        text.push_back({QStringLiteral("\n"), std::nullopt});
    text.push_back({command.name.toUpper(), RedisCommandManager::shared().colorForCommand(command.name, appearance)});
    // Arguments past the cut are not formatted.
    QString shown;
    for (std::size_t i = 0; i < command.arguments.size() && shown.size() <= lineLimit; ++i) {
        if (i > 0) shown += QLatin1Char(' ');
        shown += protectedArgumentText(command.arguments[i]);
    }
    cutText(shown, lineLimit);
    text.push_back({QStringLiteral(" ") + shown, std::nullopt});
}

std::vector<ProtectedTextRun> formatProtectedCommands(const std::vector<ProtectedCommand>& commands,
                                                      NamedAssets::Appearance appearance) {
    std::vector<ProtectedTextRun> text;
    bool firstLine = true;
    qsizetype length = 0;
    for (const auto& command : commands) {
        const std::size_t from = text.size();
        formatProtectedCommand(command, firstLine, text, appearance);
        for (std::size_t i = from; i < text.size(); ++i) length += text[i].text.size();
        if (length <= textLimit) continue;
        // Cut inside the run that crosses the limit; later runs go.
        qsizetype before = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const qsizetype size = text[i].text.size();
            if (before + size > textLimit) {
                cutText(text[i].text, textLimit - before);
                text.resize(i + 1);
                break;
            }
            before += size;
        }
        break;
    }
    return text;
}

std::shared_ptr<ProtectionConfirmer> protectionConfirmer() {
    std::lock_guard lock(confirmerMutex);
    if (!installedConfirmer) installedConfirmer = std::make_shared<ProtectionAlertConfirmer>();
    return installedConfirmer;
}

void setProtectionConfirmer(std::shared_ptr<ProtectionConfirmer> confirmer) {
    std::lock_guard lock(confirmerMutex);
    installedConfirmer = std::move(confirmer);
}

}  // namespace dravo
