#pragma once

#include <QString>

#include <array>

namespace dravo {

// The sections of the server-information window, in the order of its list.
enum class ServerInfoType { server, memory, cpu, persistence, databaseStats, clients, slowLogs };

inline constexpr std::array<ServerInfoType, 7> allServerInfoTypes = {
    ServerInfoType::server,        ServerInfoType::memory,  ServerInfoType::cpu,     ServerInfoType::persistence,
    ServerInfoType::databaseStats, ServerInfoType::clients, ServerInfoType::slowLogs,
};

// The section's title in the list ("Server", "Memory", … "Slow Logs").
QString serverInfoTypeTitle(ServerInfoType type);

// The argument of INFO for the five INFO sections; empty for the others.
QString serverInfoSectionArgument(ServerInfoType type);

} // namespace dravo
