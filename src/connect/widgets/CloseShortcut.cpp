/*
 * Gives a window its own action for the platform's standard Close keys, wired to QWidget::close.
 */
#include "connect/widgets/CloseShortcut.h"

#include <QAction>
#include <QWidget>

namespace dravo {

QAction* addCloseShortcut(QWidget* window)
{
    auto* close = new QAction(QObject::tr("Close Window"), window);
    close->setObjectName(QStringLiteral("closeWindowAction"));
    close->setShortcuts(QKeySequence::Close);
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    // The shortcut works only once the action is added to a widget; parenting is not enough.
    window->addAction(close);
    return close;
}

} // namespace dravo
