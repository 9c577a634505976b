#pragma once

#include <QString>
#include <optional>

#include "connections/Confirmer.h"
#include "server/ClientList.h"

namespace dravo {

// The fixed questions that views ask before they discard, switch, kill or
// delete something. Each *Question builds the alert; each confirm* asks it.

Confirmation discardChangesQuestion(const std::optional<QString>& title);
Confirmation switchViewerQuestion();
Confirmation switchAnywayQuestion(const QString& encoderName);
// A notice with one button: encoding the edited text failed.
Confirmation encodeFailureNotice(const QString& encoderName, const std::optional<QString>& hint);
// Names the client (clientDescription).
Confirmation killClientQuestion(const Client& client);
// `singular` when count is exactly 1, else `pluralFormat` with %1 = count.
Confirmation deleteQuestion(qint64 count, const QString& singular, const QString& pluralFormat);
Confirmation deleteRowsQuestion(qint64 count);
// detail: what goes (keyDeletionDetail), shown under the question.
Confirmation deleteKeysQuestion(qint64 count, const QString& detail = QString());

bool confirmDiscardChanges(Confirmer& confirmer, const std::optional<QString>& title = std::nullopt);
bool confirmSwitchViewer(Confirmer& confirmer);
bool confirmSwitchAnyway(Confirmer& confirmer, const QString& encoderName);
void showEncodeFailure(Confirmer& confirmer, const QString& encoderName, const std::optional<QString>& hint);
bool confirmKillClient(Confirmer& confirmer, const Client& client);
bool confirmDeleteRows(Confirmer& confirmer, qint64 count);
bool confirmDeleteKeys(Confirmer& confirmer, qint64 count, const QString& detail = QString());

}  // namespace dravo
