/*
 * Holds the parts of sending feedback that need no network: the address from the settings, the
 * JSON body and the verdict on the reply.
 */
#include "app/FeedbackRequest.h"

#include "model/JsonCoding.h"
#include "platform/SettingsStore.h"

namespace dravo::feedback {

QUrl endpoint(SettingsStore& settings) { return QUrl(settings.text(endpointKey)); }

QByteArray requestBody(const QString& text, const QString& version, const QString& email) {
    Json body = Json::object();
    body["text"] = json::toStd(text);
    body["version"] = json::toStd(version);
    body["email"] = json::toStd(email);
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw.
    const std::string dumped = body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(dumped.data(), qsizetype(dumped.size()));
}

bool succeeded(bool networkFailed, int httpStatus, const QString& contentType, const QByteArray& body) {
    if (networkFailed || httpStatus < 200 || httpStatus > 299 || body.isEmpty()) return false;
    // Parameters are cut off before comparing: "application/json; charset=utf-8" becomes
    // "application/json".
    const QString mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    if (mimeType.compare(QLatin1String("application/json"), Qt::CaseInsensitive) != 0) return false;
    const auto parsed = json::parse(body);
    if (!parsed || !parsed.value().is_object()) return false;
    const auto ok = parsed.value().find("ok");
    if (ok == parsed.value().end()) return false;
    // Only true or a nonzero number counts as success; a string such as "true" or a null falls
    // through to failure.
    if (ok->is_boolean()) return ok->get<bool>();
    if (ok->is_number()) return ok->get<double>() != 0;
    return false;
}

}  // namespace dravo::feedback
