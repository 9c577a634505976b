/*
 * Walks the application's top-level widgets and counts the visible ones that pass the window test,
 * which rules out popups, tool tips and dialogs.
 */
#include "app/ProgramWindows.h"

#include "app/ManagerTabHost.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace dravo {

bool isProgramWindow(const QWidget* widget)
{
    if (!widget || !widget->isWindow())
        return false;
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip)
        return false;
    return !qobject_cast<const QDialog*>(widget);
}

int visibleProgramWindowCount()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !isProgramWindow(widget))
            continue;
        // A tab host stands for its pages, not for itself: one with three pages adds 3, an empty
        // one adds 0.
        if (auto* host = qobject_cast<ManagerTabHost*>(widget))
            count += host->pageCount();
        else
            ++count;
    }
    return count;
}

} // namespace dravo
