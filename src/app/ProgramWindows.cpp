#include "app/ProgramWindows.h"

#include "app/ManagerTabHost.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

namespace dravo {

namespace {

// Shown windows that are not the program's own leave the application's count.
class QuitCount : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && !isProgramWindow(widget))
                widget->setAttribute(Qt::WA_QuitOnClose, false);
        }
        return false;
    }
};

} // namespace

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
        if (auto* host = qobject_cast<ManagerTabHost*>(widget))
            count += host->pageCount();
        else
            ++count;
    }
    return count;
}

void countOnlyProgramWindowsForQuitting(QApplication& application)
{
    application.installEventFilter(new QuitCount(&application));
}

} // namespace dravo
