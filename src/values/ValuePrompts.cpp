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
    prompts.choose = [](QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                        std::function<void(int)> answered) {
        // Window-modal and without a loop of its own: the box is the parent's
        // child and goes with it, its answer then unheard.
        auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
        box->setInformativeText(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        QList<QAbstractButton*> added;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const bool last = i + 1 == buttons.size();
            added << box->addButton(buttons[i], last ? QMessageBox::RejectRole
                                                     : i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        }
        if (!added.isEmpty()) {
            box->setEscapeButton(added.last());
            box->setDefaultButton(static_cast<QPushButton*>(added.last()));
        }
        QObject::connect(box, &QMessageBox::finished, box, [box, added, answered = std::move(answered)] {
            const qsizetype index = added.indexOf(box->clickedButton());
            if (answered)
                answered(int(index < 0 ? added.size() - 1 : index));
        });
        box->open();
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

void askAboutSaveConflict(const ValuePrompts& prompts, QWidget* parent, const QString& type,
                          std::function<void(int)> answered)
{
    if (!prompts.choose) {
        if (answered)
            answered(2);
        return;
    }
    const QString same = type == QLatin1String("string") || type == QLatin1String("json")
                             ? QObject::tr("Someone else changed this value since it was loaded, so nothing was saved.")
                             : QObject::tr("Someone else replaced this key with a key of type %1 since it was "
                                           "loaded, so nothing was saved.")
                                   .arg(type);
    prompts.choose(parent, QObject::tr("The key has changed"),
                   same + QLatin1Char(' ') +
                       QObject::tr("Overwrite it with your value, reload it (discarding your changes), or cancel "
                                   "and keep editing?"),
                   {QObject::tr("Overwrite"), QObject::tr("Reload"), QObject::tr("Cancel")}, std::move(answered));
}

} // namespace dravo
