/*
 * Turns an Alert into a QMessageBox that deletes itself on close. Both methods resolve the given
 * object to its top-level window and wrap the building of the box in a lambda. With a window, the
 * lambda goes through whenNoBoxIsOpen(); without one, it runs at once.
 */
#include "app/ErrorAlertPresenter.h"

#include <QApplication>
#include "connect/widgets/OneBoxAtATime.h"
#include "platform/NestedLoopGuard.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace dravo {

namespace {

QMessageBox::Icon iconFor(Alert::Style style)
{
    switch (style) {
    case Alert::Style::informational:
        return QMessageBox::Information;
    case Alert::Style::critical:
        return QMessageBox::Critical;
    case Alert::Style::warning:
        break;
    }
    // Warning leaves the switch by break and shares this return with any value outside the enum.
    return QMessageBox::Warning;
}

} // namespace

void ErrorAlertPresenter::present(const Alert& alert, QObject* window)
{
    // A null object and one that is not a widget both end up as no parent.
    QWidget* parent = qobject_cast<QWidget*>(window);
    if (parent)
        parent = parent->window();
    // The alert is captured by value because the box may be built after present() has returned,
    // when the caller's reference may be gone.
    const auto show = [alert, parent] {
        auto* box = new QMessageBox(iconFor(alert.style), QString(), alert.messageText, QMessageBox::Ok, parent);
        box->setObjectName(QStringLiteral("errorAlert"));
        box->setInformativeText(alert.informativeText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (parent) {
            box->setWindowModality(Qt::WindowModal);
            box->open();
        } else {
            box->setWindowModality(Qt::ApplicationModal);
            // exec() runs its own event loop until the box is dismissed; the scope object lives
            // for exactly that time.
            NestedLoopScope nested;
            box->exec();
        }
    };
    if (!parent) {
        show();
        return;
    }
    // One box at a time over a window: after the question or box open there.
    whenNoBoxIsOpen(parent, parent, show);
}

void ErrorAlertPresenter::presentWithAction(const Alert& alert, QObject* window, const QString& actionTitle,
                                            std::function<void()> action)
{
    QWidget* parent = qobject_cast<QWidget*>(window);
    if (parent)
        parent = parent->window();
    const auto show = [alert, parent, actionTitle, action = std::move(action)] {
        auto* box = new QMessageBox(iconFor(alert.style), QString(), alert.messageText, QMessageBox::NoButton, parent);
        box->setObjectName(QStringLiteral("errorAlert"));
        box->setInformativeText(alert.informativeText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* actionButton = box->addButton(actionTitle, QMessageBox::AcceptRole);
        actionButton->setObjectName(QStringLiteral("alertActionButton"));
        // OK is the default button, so pressing Return dismisses the box and does not start the
        // action.
        box->setDefaultButton(box->addButton(QMessageBox::Ok));
        QObject::connect(box, &QMessageBox::buttonClicked, box, [actionButton, action](QAbstractButton* b) {
            // The action is queued on the application object, so it runs from the event loop after
            // the click has been handled and does not depend on the box, which deletes itself. An
            // empty action is skipped.
            if (b == actionButton && action)
                QMetaObject::invokeMethod(qApp, action, Qt::QueuedConnection);
        });
        box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        box->open();
    };
    if (!parent) {
        show();
        return;
    }
    // One box at a time over a window: after the question or box open there.
    whenNoBoxIsOpen(parent, parent, show);
}

} // namespace dravo
