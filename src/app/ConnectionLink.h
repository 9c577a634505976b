#pragma once

#include <QString>
#include <optional>

#include "connections/Confirmer.h"
#include "model/Config.h"

namespace dravo {

// A "dravo://" or "dravos://" link: the address of a connection to open once.
struct ConnectionLink {
    QString host;
    qint64 port = 6379;
    QString username;
    std::optional<QString> password;
    std::optional<qint64> database;
    // "dravos": TLS without checking the server's certificate.
    bool tls = false;

    // Reads a link as given. An unknown scheme (compared as written, so
    // "DRAVO://" too) is ignored; a link that cannot be used is refused with
    // the reason the user is shown.
    struct Parsed;
    static Parsed parse(const QString& text);

    // A new temporary connection ("$temp-" id, never saved) for this link.
    ConfigPtr makeConfig() const;

    // The question asked before the link connects. Shows where it goes and
    // as whom; never the password.
    Confirmation confirmation() const;
};

struct ConnectionLink::Parsed {
    enum class Outcome { ignored, refused, accepted };
    Outcome outcome = Outcome::ignored;
    std::optional<ConnectionLink> link;
    QString reason;
};

}  // namespace dravo
