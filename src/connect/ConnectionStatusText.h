#pragma once

#include <QString>
#include <system_error>

#include "connect/ConnectionStatus.h"
#include "model/Config.h"

namespace dravo {

// The one-line text of a status, as the status views show it.
QString connectionStatusText(const Config* config, const ConnectionStatus& status);

// The text of the error inside a status: "Error: " and the kind of failure,
// "SSL error: …" for TLS failures, the server's or client's own text otherwise.
QString connectionErrorText(const vantor::Error& error);
QString connectionErrorText(const SSHError& error);

// "Error: " and the text of an operating-system error, matched by its
// condition (reset, timed out, refused), else the system's own text.
QString systemErrorText(const std::error_code& code);

}  // namespace dravo
