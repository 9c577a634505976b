#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace dravo {

class SettingsStore;

// The feedback request and how its answer is read; no widgets, no sockets.
namespace feedback {

// Settings key of the feedback endpoint (an https address).
inline const QString endpointKey = QStringLiteral("feedbackEndpoint");
// Where users write when sending fails.
inline const QString supportAddress = QStringLiteral("support@dravo.app");
// Answers larger than this are no answer of the feedback service.
inline constexpr qint64 kMaxReplySize = 64 * 1024;
// Time-out of the request, in milliseconds.
inline constexpr int kRequestTimeoutMs = 60 * 1000;

QUrl endpoint(SettingsStore& settings);

// {"text", "version", "email"}, pretty-printed.
QByteArray requestBody(const QString& text, const QString& version, const QString& email);

// True only for a 2xx answer of type application/json (parameters such as
// a charset allowed) whose JSON object holds an "ok" that reads as true: a
// JSON true or a non-zero number.
bool succeeded(bool networkFailed, int httpStatus, const QString& contentType, const QByteArray& body);

}  // namespace feedback
}  // namespace dravo
