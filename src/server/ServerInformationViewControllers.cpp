/*
 * Fills a table page from one INFO section: loadData sends the command, and the reply's text is
 * parsed into name and value pairs that replace the base's rows.
 */
#include "server/ServerInformationViewControllers.h"

#include "connect/RedisArg.h"
#include "server/RedisInfoItem.h"

#include <QPushButton>

namespace dravo {

ServerInformationViewController::ServerInformationViewController(ServerInfoType section, AlertPresenter& alerts,
                                                                 QWidget* parent)
    : ServerContentViewController(alerts, parent), section_(section)
{
    setObjectName(QStringLiteral("infoPage"));
}

void ServerInformationViewController::loadData()
{
    request(QStringLiteral("INFO"), {RedisArg::str(serverInfoSectionArgument(section_))},
            [this](const vantor::RESPValue& reply) {
                // A reply that isn't text keeps the old rows. It is not a failure to request,
                // which has already disabled Refresh, so the button must be enabled here or it
                // would stay disabled.
                if (auto text = reply.string())
                    showInfoRows(QString::fromStdString(*text));
                else
                    refreshButton()->setEnabled(true);
            });
}

void ServerInformationViewController::showInfoRows(const QString& text)
{
    QList<QStringList> rows;
    for (const RedisInfoItem& item : parseInfoReply(text))
        rows.append({item.key, item.value});
    setRows(std::move(rows));
}

} // namespace dravo
