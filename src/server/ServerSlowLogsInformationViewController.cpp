/*
 * Shows the server's slow log as a table: the constructor sets five columns, loadData asks for at
 * most 50 entries, and slowLogRows turns the reply into the rows.
 */
#include "server/ServerSlowLogsInformationViewController.h"

#include "connect/RedisArg.h"
#include "server/SlowLogRows.h"

namespace dravo {

ServerSlowLogsInformationViewController::ServerSlowLogsInformationViewController(AlertPresenter& alerts,
                                                                                 QWidget* parent)
    : ServerContentViewController(alerts, parent)
{
    setObjectName(QStringLiteral("slowLogPage"));
    // Cells meet their columns by position, not by identifier, so this order must match the texts
    // makeSlowLogRow returns.
    setColumns({
        {QStringLiteral("time"), tr("Time%1").arg(slowLogTimeZoneSuffix()), 120},
        {QStringLiteral("value"), tr("Duration"), 60},
        {QStringLiteral("command"), tr("Command"), 100},
        {QStringLiteral("address"), tr("Address"), 160},
        {QStringLiteral("name"), tr("Client Name"), 100},
    });
}

void ServerSlowLogsInformationViewController::loadData()
{
    request(QStringLiteral("SLOwLOG"), {RedisArg::str(QStringLiteral("GET")), RedisArg::int64(50)},
            [this](const vantor::RESPValue& reply) { showSlowLogRows(reply); });
}

void ServerSlowLogsInformationViewController::showSlowLogRows(const vantor::RESPValue& reply)
{
    // The default format uses the system time zone, as does the suffix in the time column's title;
    // change both together.
    setRows(slowLogRows(reply));
}

} // namespace dravo
