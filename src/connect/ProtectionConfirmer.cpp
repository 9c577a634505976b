#include "connect/ProtectionConfirmer.h"

#include <QStringList>
#include <mutex>

#include "connect/widgets/ProtectionAlertConfirmer.h"
#include "model/RedisCommandManager.h"

namespace dravo {

namespace {

constexpr qsizetype firstCut = 300;
constexpr qsizetype shownLength = 180;

std::mutex confirmerMutex;
std::shared_ptr<ProtectionConfirmer> installedConfirmer;

}  // namespace

QString protectedArgumentText(const vantor::RESPValue& argument) {
    const auto text = argument.string();
    if (!text) return QStringLiteral("{BINARY DATA}");
    QString shown = QString::fromStdString(*text).left(firstCut);
    for (auto& c : shown) {
        if (c.isSpace()) c = QLatin1Char(' ');
    }
    if (shown.size() > shownLength) shown = shown.left(shownLength) + QChar(0x2026);
    return shown;
}

void formatProtectedCommand(const ProtectedCommand& command, bool& firstLine,
                            std::vector<ProtectedTextRun>& text) {
    if (firstLine)
        firstLine = false;
    else
        text.push_back({QStringLiteral("\n"), std::nullopt});
    text.push_back({command.name.toUpper(), RedisCommandManager::shared().colorForCommand(command.name)});
    QStringList shown;
    shown.reserve(qsizetype(command.arguments.size()));
    for (const auto& argument : command.arguments) shown.push_back(protectedArgumentText(argument));
    text.push_back({QStringLiteral(" ") + shown.join(QLatin1Char(' ')), std::nullopt});
}

std::vector<ProtectedTextRun> formatProtectedCommands(const std::vector<ProtectedCommand>& commands) {
    std::vector<ProtectedTextRun> text;
    bool firstLine = true;
    for (const auto& command : commands) formatProtectedCommand(command, firstLine, text);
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
