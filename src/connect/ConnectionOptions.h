#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnectionConfiguration.h"

#include <optional>
#include <string>

#include "model/Config.h"

namespace dravo {

// What the standalone and the cluster connectors both put into a connection's
// configuration.

vantor::RedisTLSMode tlsMode(SSLMode mode);

// The connection configuration takes a private key as PEM text; null when
// the key cannot be written out.
std::optional<std::string> pemText(const vantor::TLSPrivateKey& key);

// How long the server may take to answer a request: the "requestTimeout"
// setting in seconds (0: no deadline). A value that does not read as a
// number of seconds up to a day keeps the configuration's default.
void applyRequestTimeoutSetting(vantor::RedisConnectionConfiguration& configuration);

// What the user is told when the keyring cannot give a connection's stored
// password (Config::unreadablePasswordText: the keyring's reason, never the
// server's NOAUTH), with the offer of the password prompt: typed for this
// session, kept in memory only.
QString unreadablePasswordPromptText(const QString& keyringReason);

}  // namespace dravo
