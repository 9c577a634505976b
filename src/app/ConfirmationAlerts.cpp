/*
 * Builds the fixed, translated alerts and puts them to a Confirmer. Each builder goes through
 * question(), the two delete questions by way of deleteQuestion(), and returns a plain value
 * without asking anything. The confirm functions build that value, pass it to confirmer.confirm()
 * and return its answer. No state is kept between calls.
 */
#include "app/ConfirmationAlerts.h"

#include <QCoreApplication>

namespace dravo {

namespace {

// These are free functions without a QObject's tr(), so the translation context is given by hand.
// Texts are looked up under this exact name; if it changes, existing translations are no longer
// found and the source text is shown.
QString tr(const char* text) { return QCoreApplication::translate("ConfirmationAlerts", text); }

Confirmation question(Confirmation::Style style, QString message, QString informative, QStringList buttons,
                      bool returnAndEscape) {
    Confirmation c;
    c.style = style;
    c.messageText = std::move(message);
    c.informativeText = std::move(informative);
    c.buttons = std::move(buttons);
    c.returnAndEscape = returnAndEscape;
    return c;
}

}  // namespace

Confirmation discardChangesQuestion(const std::optional<QString>& title) {
    const QString body = tr("You have unsaved changes. Are you sure you want to discard them?");
    // With a title, the title is the headline and the body goes below it. Without one, the body
    // itself is the headline and the lower text stays empty, so the sentence appears exactly once.
    return question(Confirmation::Style::informational, title ? *title : body, title ? body : QString(),
                    {tr("Discard"), tr("Cancel")}, false);
}

Confirmation switchViewerQuestion() {
    return question(Confirmation::Style::informational, tr("Are you sure you want to switch the viewer?"),
                    tr("The value is not a valid UTF-8 string."), {tr("Switch"), tr("Cancel")}, true);
}

Confirmation switchAnywayQuestion(const QString& encoderName) {
    return question(
        Confirmation::Style::warning, tr("Confirm Switching"),
        tr("%1 cannot decode the value, but you can switch anyway and keep the text in the editor.")
            .arg(encoderName),
        {tr("Switch Anyway"), tr("Cancel")}, true);
}

Confirmation encodeFailureNotice(const QString& encoderName, const std::optional<QString>& hint) {
    // Both placeholders are filled in a single arg() call, so a "%2" inside the encoder's name is
    // not replaced by the hint. The space belongs to the hint: with "Try again." the text ends
    // "the value. Try again.", without a hint it ends at "value." with no trailing blank.
    return question(
        Confirmation::Style::warning, tr("Unable to save"),
        tr("%1 failed to encode the value.%2").arg(encoderName, hint ? QLatin1Char(' ') + *hint : QString()),
        {tr("OK")}, false);
}

Confirmation killClientQuestion(const Client& client) {
    return question(Confirmation::Style::informational,
                    tr("Are you sure you want to kill client %1?").arg(clientDescription(client)), {},
                    {tr("Kill"), tr("Cancel")}, true);
}

Confirmation deleteQuestion(qint64 count, const QString& singular, const QString& pluralFormat) {
    // Only a count of 1 takes the singular text, which is used as it stands. For rows, 1 gives
    // "delete 1 row?", 3 gives "delete 3 rows?" and 0 gives "delete 0 rows?".
    Confirmation c =
        question(Confirmation::Style::informational, count == 1 ? singular : pluralFormat.arg(count), {},
                 {tr("Delete"), tr("Cancel")}, true);
    c.firstIsDestructive = true;
    return c;
}

Confirmation deleteRowsQuestion(qint64 count) {
    return deleteQuestion(count, tr("Are you sure you want to delete 1 row?"),
                          tr("Are you sure you want to delete %1 rows?"));
}

Confirmation deleteKeysQuestion(qint64 count, const QString& detail) {
    Confirmation c = deleteQuestion(count, tr("Are you sure you want to delete the key?"),
                                    tr("Are you sure you want to delete %1 keys?"));
    // deleteQuestion() leaves this text empty, so the detail is filled in afterwards; an empty
    // detail changes nothing.
    c.informativeText = detail;
    return c;
}

bool confirmDiscardChanges(Confirmer& confirmer, const std::optional<QString>& title) {
    return confirmer.confirm(discardChangesQuestion(title), nullptr);
}

bool confirmSwitchViewer(Confirmer& confirmer) { return confirmer.confirm(switchViewerQuestion(), nullptr); }

bool confirmSwitchAnyway(Confirmer& confirmer, const QString& encoderName) {
    return confirmer.confirm(switchAnywayQuestion(encoderName), nullptr);
}

void showEncodeFailure(Confirmer& confirmer, const QString& encoderName, const std::optional<QString>& hint) {
    // The answer is dropped because a notice with one button leaves nothing to decide.
    confirmer.confirm(encodeFailureNotice(encoderName, hint), nullptr);
}

bool confirmKillClient(Confirmer& confirmer, const Client& client) {
    return confirmer.confirm(killClientQuestion(client), nullptr);
}

bool confirmDeleteRows(Confirmer& confirmer, qint64 count) {
    return confirmer.confirm(deleteRowsQuestion(count), nullptr);
}

bool confirmDeleteKeys(Confirmer& confirmer, qint64 count, const QString& detail) {
    return confirmer.confirm(deleteKeysQuestion(count, detail), nullptr);
}

}  // namespace dravo
