/*
 * Gives each key sequence its own QShortcut, parented to the owner so that it is destroyed with
 * it, and connects both to the callback.
 */
#include "browser/RefreshShortcuts.h"

#include <QShortcut>
#include <QWidget>

namespace dravo {

void addRefreshShortcuts(QWidget* owner, std::function<void()> refresh)
{
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* shortcut = new QShortcut(keys, owner, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, owner, refresh);
    }
}

} // namespace dravo
