#include "values/ValuePrompts.h"

#include "encoding/EncoderScript.h"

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
    prompts.scriptAlert = [](QWidget* parent, const EncoderScriptAlert& alert) {
        QMessageBox box(QMessageBox::Warning, alert.alert.messageText, alert.alert.messageText, QMessageBox::NoButton,
                        parent);
        box.setInformativeText(alert.alert.informativeText);
        box.addButton(alert.buttons.value(0, QObject::tr("OK")), QMessageBox::AcceptRole);
        QPushButton* more = alert.buttons.size() > 1 ? box.addButton(alert.buttons[1], QMessageBox::HelpRole) : nullptr;
        box.exec();
        if (more && box.clickedButton() == more && alert.details) {
            QMessageBox details(QMessageBox::Information, alert.details->messageText, alert.details->messageText,
                                QMessageBox::Ok, parent);
            details.setInformativeText(alert.details->informativeText);
            details.exec();
        }
    };
    return prompts;
}

} // namespace dravo
