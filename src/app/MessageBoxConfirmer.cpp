#include "app/MessageBoxConfirmer.h"

#include "platform/NestedLoopGuard.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace dravo {

bool MessageBoxConfirmer::confirm(const Confirmation& question, QObject* window) {
    // The caller waits in a nested loop: what server events take away meanwhile
    // is kept until it returns (NestedLoopScope), and the box belongs to the
    // asking widget's window, not to a widget that could go under it.
    QWidget* asking = qobject_cast<QWidget*>(window);
    QPointer<QMessageBox> box = new QMessageBox(asking ? asking->window() : nullptr);
    box->setWindowModality(Qt::ApplicationModal);
    box->setIcon(question.style == Confirmation::Style::warning ? QMessageBox::Warning
                                                                : QMessageBox::Information);
    box->setText(question.messageText);
    box->setInformativeText(question.informativeText);
    // It may name keys: a name that looks like markup is shown as it is.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QList<QPushButton*> buttons;
    for (int i = 0; i < question.buttons.size(); ++i) {
        QMessageBox::ButtonRole role =
            i == 0 ? (question.firstIsDestructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole)
                   : QMessageBox::RejectRole;
        buttons << box->addButton(question.buttons[i], role);
    }
    if (buttons.isEmpty()) buttons << box->addButton(QMessageBox::Ok);
    if (question.returnAndEscape) {
        box->setDefaultButton(buttons[0]);
        if (buttons.size() > 1) box->setEscapeButton(buttons[1]);
    }
    {
        NestedLoopScope nested;
        box->exec();
    }
    // A box that went with its window answered nothing.
    if (!box) return false;
    const bool yes = box->clickedButton() == buttons[0];
    delete box.data();
    return yes;
}

}  // namespace dravo
