/*
 * Gives each section of the server-information window two texts: a translated title for the user
 * and a fixed word for the server. The two switches don't depend on each other, so a new section
 * needs a case in both, besides its entry in allServerInfoTypes.
 */
#include "server/ServerInfoType.h"

#include <QCoreApplication>

namespace dravo {

QString serverInfoTypeTitle(ServerInfoType type)
{
    switch (type) {
    case ServerInfoType::server:
        return QCoreApplication::translate("ServerInfoType", "Server");
    case ServerInfoType::memory:
        return QCoreApplication::translate("ServerInfoType", "Memory");
    case ServerInfoType::cpu:
        return QCoreApplication::translate("ServerInfoType", "CPU");
    case ServerInfoType::persistence:
        return QCoreApplication::translate("ServerInfoType", "Persistence");
    case ServerInfoType::databaseStats:
        return QCoreApplication::translate("ServerInfoType", "Stats");
    case ServerInfoType::clients:
        return QCoreApplication::translate("ServerInfoType", "Clients");
    case ServerInfoType::slowLogs:
        return QCoreApplication::translate("ServerInfoType", "Slow Logs");
    }
    // Reached only by a value outside the enum, such as a cast integer. With no default label
    // above, compilers can warn about a section that lacks a case.
    return {};
}

QString serverInfoSectionArgument(ServerInfoType type)
{
    switch (type) {
    case ServerInfoType::server:
        return QStringLiteral("server");
    case ServerInfoType::memory:
        return QStringLiteral("memory");
    case ServerInfoType::cpu:
        return QStringLiteral("cpu");
    case ServerInfoType::persistence:
        return QStringLiteral("persistence");
    // The server's word differs from the enumerator here, so it can't be derived from the name.
    case ServerInfoType::databaseStats:
        return QStringLiteral("stats");
    case ServerInfoType::clients:
    case ServerInfoType::slowLogs:
        break;
    }
    return {};
}

} // namespace dravo
