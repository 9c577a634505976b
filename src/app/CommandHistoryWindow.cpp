#include "app/CommandHistoryWindow.h"

#include "connect/AuditRedis.h"

#include <QHeaderView>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dravo {

namespace {

QString argumentText(const RedisArg& arg)
{
    const vantor::RESPValue value = arg.toRESPValue();
    if (const auto data = value.data())
        return QString::fromUtf8(QByteArray::fromStdString(*data));
    return QString::fromStdString(value.description());
}

} // namespace

CommandHistoryWindow::CommandHistoryWindow(std::shared_ptr<AuditRedis> audit, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("commandHistoryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    auto* table = new QTreeWidget(this);
    table->setObjectName(QStringLiteral("historyTable"));
    table->setRootIsDecorated(false);
    table->setHeaderLabels({tr("Date"), tr("Command")});
    table->header()->setStretchLastSection(true);
    if (audit) {
        for (const CommandHistoryItem& entry : audit->history()) {
            QStringList parts{entry.command};
            for (const RedisArg& arg : entry.args)
                parts << argumentText(arg);
            table->addTopLevelItem(new QTreeWidgetItem(
                {QLocale::c().toString(entry.date, QStringLiteral("yyyy-MM-dd HH:mm:ss")), parts.join(u' ')}));
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
    resize(640, 400);
}

} // namespace dravo
