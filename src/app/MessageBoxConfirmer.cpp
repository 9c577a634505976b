#include "app/MessageBoxConfirmer.h"

#include <QMessageBox>
#include <QPushButton>

namespace dravo {

bool MessageBoxConfirmer::confirm(const Confirmation& question, QObject* window) {
    QMessageBox box(qobject_cast<QWidget*>(window));
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(question.style == Confirmation::Style::warning ? QMessageBox::Warning
                                                               : QMessageBox::Information);
    box.setText(question.messageText);
    box.setInformativeText(question.informativeText);
    QList<QPushButton*> buttons;
    for (int i = 0; i < question.buttons.size(); ++i) {
        QMessageBox::ButtonRole role =
            i == 0 ? (question.firstIsDestructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole)
                   : QMessageBox::RejectRole;
        buttons << box.addButton(question.buttons[i], role);
    }
    if (buttons.isEmpty()) buttons << box.addButton(QMessageBox::Ok);
    if (question.returnAndEscape) {
        box.setDefaultButton(buttons[0]);
        if (buttons.size() > 1) box.setEscapeButton(buttons[1]);
    }
    box.exec();
    return box.clickedButton() == buttons[0];
}

}  // namespace dravo
