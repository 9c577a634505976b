/*
 * Puts a CommandHistoryViewController into a window of its own: the constructor hands it the audit
 * and lets it fill the window to its edges.
 */
#include "app/CommandHistoryWindow.h"

#include "connect/AuditRedis.h"
#include "connect/widgets/CloseShortcut.h"
#include "query/CommandHistoryViewController.h"

#include <QVBoxLayout>

namespace dravo {

CommandHistoryWindow::CommandHistoryWindow(std::shared_ptr<AuditRedis> audit, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("commandHistoryWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Without this flag a QWidget that has a parent is drawn inside that parent.
    setWindowFlag(Qt::Window);
    auto* history = new CommandHistoryViewController(this);
    history->setAudit(std::move(audit));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(history);
    addCloseShortcut(this);
    resize(720, 440);
}

} // namespace dravo
