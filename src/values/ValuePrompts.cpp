#include "values/ValuePrompts.h"

#include <QMessageBox>
#include <QPushButton>

namespace dravo {

ValuePrompts ValuePrompts::messageBoxes()
{
    ValuePrompts prompts;
    prompts.confirm = [](QWidget* parent, const QString& title, const QString& text, const QString& confirm) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        QPushButton* yes = box.addButton(confirm, QMessageBox::AcceptRole);
        box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == yes;
    };
    prompts.alert = [](QWidget* parent, const Alert& alert) {
        QMessageBox box(alert.style == Alert::Style::critical ? QMessageBox::Critical : QMessageBox::Warning,
                        alert.messageText, alert.messageText, QMessageBox::Ok, parent);
        box.setInformativeText(alert.informativeText);
        box.exec();
    };
    return prompts;
}

} // namespace dravo
