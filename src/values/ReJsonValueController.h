#pragma once

#include "values/CheckedValueController.h"

#include <QString>

#include <optional>

namespace dravo {

// Reads and writes the whole document of a JSON-module key (JSON.GET,
// JSON.SET at "$"), pretty-printed off the main thread. A document that failed
// to load is not shown as empty and cannot be saved over; a save is the
// compare-and-set step of CheckedValueController, and keeps the TTL. QtCore
// only.
class ReJsonValueController : public CheckedValueController {
    Q_OBJECT
public:
    explicit ReJsonValueController(KeyContentContext context, QObject* parent = nullptr);

    bool save(const QString& text);

    // The pretty-printed document; none before a successful load.
    const std::optional<QString>& text() const { return text_; }

signals:
    void documentLoaded();

protected:
    void read(quint64 request) override;
    // The type is "json" for a document; the SHA-1 is of JSON.GET's reply.
    CheckedServerWrite saveWrite(const QByteArray& bytes, const Expected& expected) const override;
    // The server keeps a document in its own form, not as the text sent:
    // the script's reply names the SHA-1 of what it holds after the write.
    std::optional<Expected> writtenValue(const QByteArray& bytes, const vantor::RESPValue& reply) const override;

private:
    std::optional<QString> text_;
};

} // namespace dravo
