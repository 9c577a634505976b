/*
 * Puts the value views' questions to the user and tracks which widgets have one open. confirm()
 * and select() wrap the caller's callback in tracked(), which lists the owner in openQuestions();
 * when the answer comes, the closure takes the owner off the list, delivers to it if it still
 * lives, then emits questionClosed. isAsking() reads the same list. messageBoxes() supplies the
 * functions that show real boxes; calling its `ask` or `choose` directly skips the tracking.
 */
#include "values/ValuePrompts.h"

#include "connect/widgets/OneBoxAtATime.h"
#include "encoding/EncoderScript.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace dravo {

namespace {

// The owners of the questions that are open now, one entry per question.
std::vector<QPointer<QWidget>>& openQuestions()
{
    static std::vector<QPointer<QWidget>> owners;
    return owners;
}

// Takes one entry off, since an owner with two open questions is listed twice: [A, A] becomes [A],
// and A still counts as asking.
void forgetOne(const std::shared_ptr<QPointer<QWidget>>& entry)
{
    auto& owners = openQuestions();
    // Entries of owners that are gone go as well.
    owners.erase(std::remove_if(owners.begin(), owners.end(), [](const QPointer<QWidget>& p) { return !p; }),
                 owners.end());
    if (*entry) {
        const auto it = std::find(owners.begin(), owners.end(), *entry);
        if (it != owners.end())
            owners.erase(it);
    }
}

// A message box that belongs to `owner`: it closes when the owner goes and
// blocks the owner's window, not the whole program, while it is open.
QMessageBox* ownedBox(QMessageBox::Icon icon, const QString& title, const QString& text, QWidget* owner)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::NoButton, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without an owner there is no window to block, so the box blocks the whole application.
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    return box;
}

} // namespace

ValueQuestions& ValueQuestions::shared()
{
    // Allocated once and not deleted, so an answer that comes during shutdown still has an object
    // to emit from.
    static ValueQuestions* questions = new ValueQuestions;
    return *questions;
}

namespace {

// Counts `owner` as asking until the answer comes, and hands the answer to
// `deliver` only while the owner lives.
template <class Answered>
auto tracked(QWidget* owner, Answered deliver)
{
    auto entry = std::make_shared<QPointer<QWidget>>(owner);
    // When the box is destroyed with its owner the closure is not called; the entry then stays,
    // null, until the next forgetOne().
    openQuestions().push_back(owner);
    // Shared by all copies of the closure, as std::function copies what it holds: a second call
    // through another copy does nothing.
    auto answered = std::make_shared<bool>(false);
    return [entry, answered, deliver = std::move(deliver)](auto answer) {
        if (*answered)
            return;
        *answered = true;
        const bool alive = !entry->isNull();
        // Comes before the delivery, so that `deliver` finds this question closed and can ask a
        // new one, which gets an entry of its own.
        forgetOne(entry);
        if (alive && deliver)
            deliver(answer);
        // Last, after the owner has acted on the answer. Uses nothing of the owner, which
        // `deliver` may have deleted.
        emit ValueQuestions::shared().questionClosed();
    };
}

} // namespace

void ValuePrompts::confirm(QWidget* owner, const QString& title, const QString& text, const QString& confirmTitle,
                           Answer answer) const
{
    // Without `ask` the caller hears no before confirm() returns; nothing is listed and
    // questionClosed is not emitted.
    if (!ask) {
        if (answer)
            answer(false);
        return;
    }
    ask(owner, title, text, confirmTitle, tracked(owner, std::move(answer)));
}

void ValuePrompts::select(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
                          std::function<void(int)> answered) const
{
    if (!choose) {
        // Three buttons give 2; an empty list gives -1.
        if (answered)
            answered(int(buttons.size()) - 1);
        return;
    }
    choose(owner, title, text, buttons, tracked(owner, std::move(answered)));
}

bool ValuePrompts::isAsking(const QWidget* widget)
{
    if (!widget)
        return false;
    // Null entries are skipped. isAncestorOf() looks within one window only, so an owner in a
    // child dialog does not count for the widget behind it.
    for (const QPointer<QWidget>& owner : openQuestions())
        if (owner && (owner == widget || widget->isAncestorOf(owner)))
            return true;
    return false;
}

ValuePrompts ValuePrompts::messageBoxes()
{
    ValuePrompts prompts;
    prompts.ask = [](QWidget* owner, const QString& title, const QString& text, const QString& confirm,
                     Answer answer) {
        QMessageBox* box = ownedBox(QMessageBox::Warning, title, text, owner);
        box->setObjectName(QStringLiteral("valueQuestion"));
        QPushButton* yes = box->addButton(confirm, QMessageBox::AcceptRole);
        box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
        // Closing the box in any way but the confirming button counts as no.
        QObject::connect(box, &QMessageBox::finished, box,
                         [box, yes, answer] { answer(box->clickedButton() == yes); });
        box->open();
    };
    prompts.choose = [](QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                        std::function<void(int)> answered) {
        // Window-modal and without a loop of its own: the box is the parent's
        // child and goes with it, its answer then unheard.
        auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
        box->setInformativeText(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        // Kept in the order of `buttons`: the platform may lay them out by role in another order,
        // and the answer is an index into this list.
        QList<QAbstractButton*> added;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            // Tested first, so a lone button gets RejectRole. Overwrite, Reload, Cancel become
            // AcceptRole, ActionRole, RejectRole.
            const bool last = i + 1 == buttons.size();
            added << box->addButton(buttons[i], last ? QMessageBox::RejectRole
                                                     : i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        }
        if (!added.isEmpty()) {
            box->setEscapeButton(added.last());
            box->setDefaultButton(static_cast<QPushButton*>(added.last()));
        }
        QObject::connect(box, &QMessageBox::finished, box, [box, added, answered = std::move(answered)] {
            // A button not in the list gives -1, which is answered as the last index.
            const qsizetype index = added.indexOf(box->clickedButton());
            if (answered)
                answered(int(index < 0 ? added.size() - 1 : index));
        });
        box->open();
    };
    // An alert outlives the view that raised it: it belongs to the window,
    // where it waits for the question or box open there.
    prompts.alert = [](QWidget* owner, const Alert& alert) {
        QWidget* window = owner ? owner->window() : nullptr;
        whenNoBoxIsOpen(window, window, [window, alert] {
            QMessageBox* box = ownedBox(alert.style == Alert::Style::critical ? QMessageBox::Critical
                                                                               : QMessageBox::Warning,
                                        alert.messageText, alert.messageText, window);
            box->setObjectName(QStringLiteral("valueAlert"));
            box->addButton(QMessageBox::Ok);
            box->setInformativeText(alert.informativeText);
            box->open();
        });
    };
    prompts.scriptAlert = [](QWidget* owner, const EncoderScriptAlert& alert) {
        QWidget* window = owner ? owner->window() : nullptr;
        whenNoBoxIsOpen(window, window, [window, alert] {
            QMessageBox* box =
                ownedBox(QMessageBox::Warning, alert.alert.messageText, alert.alert.messageText, window);
            box->setObjectName(QStringLiteral("valueAlert"));
            box->setInformativeText(alert.alert.informativeText);
            // Falls back to OK when the alert brings no button titles.
            box->addButton(alert.buttons.value(0, QObject::tr("OK")), QMessageBox::AcceptRole);
            QPushButton* more =
                alert.buttons.size() > 1 ? box->addButton(alert.buttons[1], QMessageBox::HelpRole) : nullptr;
            // A copy for the closure below, which runs when the box closes, after this function
            // has returned.
            std::optional<Alert> details = alert.details ? std::optional<Alert>(*alert.details) : std::nullopt;
            QPointer<QWidget> parent(window);
            QObject::connect(box, &QMessageBox::finished, box, [box, more, details, parent] {
                if (!more || box->clickedButton() != more || !details)
                    return;
                // Belongs to the window and not to the first box, which deletes itself on closing
                // and would take the details with it.
                QMessageBox* shown =
                    ownedBox(QMessageBox::Information, details->messageText, details->messageText, parent);
                shown->addButton(QMessageBox::Ok);
                shown->setInformativeText(details->informativeText);
                shown->open();
            });
            box->open();
        });
    };
    return prompts;
}

void askAboutSaveConflict(const ValuePrompts& prompts, QWidget* owner, const QString& type,
                          std::function<void(SaveConflictAnswer)> answered)
{
    // These types get the plain wording; "hash", for example, is named in the text as the key's
    // new type.
    const bool sameType = type.isEmpty() || type == QLatin1String("string") || type == QLatin1String("json");
    const QString same = sameType
                             ? QObject::tr("Someone else changed this value since it was loaded, so nothing was saved.")
                             : QObject::tr("Someone else replaced this key with a key of type %1 since it was "
                                           "loaded, so nothing was saved.")
                                   .arg(type);
    prompts.select(owner, QObject::tr("The key has changed"),
                   same + QLatin1Char(' ') +
                       QObject::tr("Overwrite it with your value, reload it (discarding your changes), or cancel "
                                   "and keep editing?"),
                   {QObject::tr("Overwrite"), QObject::tr("Reload"), QObject::tr("Cancel")},
                   [answered = std::move(answered)](int index) {
                       // The indexes follow the button order above, so the two must change
                       // together. A dismissed box or a missing `choose` gives 2, which is Cancel.
                       if (answered)
                           answered(index == 0   ? SaveConflictAnswer::overwrite
                                    : index == 1 ? SaveConflictAnswer::reload
                                                 : SaveConflictAnswer::cancel);
                   });
}

} // namespace dravo
