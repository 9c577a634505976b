/*
 * Turns a status into one line of text for the user. connectionStatusText handles the state itself
 * and passes the payload of a failed state to connectionErrorText, which picks a formatter by the
 * concrete type held in the error. Runtime errors may go on to systemErrorText when their detail
 * ends in a known system reason, while TLS and SSH errors add the library's or ssh's own reason to
 * a fixed text. Nothing here keeps state, apart from constant strings.
 */
#include "connect/ConnectionStatusText.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#include "model/DravoError.h"
#include "runtime/RuntimeError.h"
#include "runtime/TLSConfiguration.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ConnectionStatus", text); }

QString errorWord() { return tr("Error"); }

QString withErrorWord(const QString& rest) { return errorWord() + QStringLiteral(": ") + rest; }

// Only the "SSL error" part is translated; the suffix is fixed text and must stay within Latin-1.
QString sslErrorText(const char* suffix) {
    return tr("SSL error") + QStringLiteral(": ") + QString::fromLatin1(suffix);
}

// The system's reason at the end of a runtime error's detail, matched against
// the reasons of the conditions we name (the runtime keeps only the text).
std::optional<std::error_code> codeFromDetail(const std::string& detail) {
    // Each reason is produced by the same system that runs the program and compared with the end
    // of the detail. Where ECONNRESET reads "Connection reset by peer", a detail of "read:
    // Connection reset by peer" gives ECONNRESET, while the same words followed by anything else
    // do not match.
    for (int number : {ECONNRESET, ETIMEDOUT, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, EPIPE}) {
        const std::error_code code(number, std::generic_category());
        const std::string reason = code.message();
        if (detail.size() >= reason.size() &&
            detail.compare(detail.size() - reason.size(), reason.size(), reason) == 0)
            return code;
    }
    return std::nullopt;
}

QString runtimeErrorText(const vantor::RuntimeError& error) {
    using Kind = vantor::RuntimeError::Kind;
    switch (error.kind) {
        case Kind::connectTimeout:
            return withErrorWord(tr("Connect operation timed out"));
        case Kind::ioOnClosedChannel:
        case Kind::alreadyClosed:
            return withErrorWord(tr("Connection is closed"));
        case Kind::resolutionFailed:
            return withErrorWord(tr("Host cannot be resolved"));
        case Kind::connectFailed:
        case Kind::readFailed:
        case Kind::writeFailed:
            // A recognised system reason wins over the runtime's own message, so a reset reads the
            // same whether it hit the connect, a read or a write.
            if (auto code = codeFromDetail(error.detail)) return systemErrorText(*code);
            // Only a failed read can mean that the peer ended the stream; for a connect or a write
            // these words get no special treatment.
            if (error.kind == Kind::readFailed && error.detail.find("End of file") != std::string::npos)
                return withErrorWord(tr("Connection is closed"));
            return withErrorWord(QString::fromStdString(error.message()));
        default:
            return withErrorWord(QString::fromStdString(error.message()));
    }
}

QString tlsErrorSuffix(const vantor::TLSError& error) {
    using Kind = vantor::TLSError::Kind;
    switch (error.kind) {
        case Kind::invalidCertificate:
            return sslErrorText("Failed to load certificate");
        case Kind::invalidPrivateKey:
            return sslErrorText("Failed to load private key");
        case Kind::contextFailed:
            return sslErrorText("Unable to allocate BoringSSL object");
        case Kind::invalidServerName:
            return sslErrorText("Cannot match ULabel");
        case Kind::handshakeFailed:
            return sslErrorText("Handshake failed");
        case Kind::certificateVerificationFailed:
            // A certificate issued for another name or address is told apart from one that is not
            // valid by searching the detail, since both arrive as the same kind.
            if (error.detail.find("hostname mismatch") != std::string::npos ||
                error.detail.find("IP address mismatch") != std::string::npos)
                return sslErrorText("Cannot match ULabel");
            return sslErrorText("Unable to validate certificate");
        case Kind::closedDuringHandshake:
            return sslErrorText("Unclean shutdown");
        case Kind::protocolError:
            return sslErrorText("Read in invalid TLS state");
    }
    // Reached only by a value outside the enumerators.
    return sslErrorText("Handshake failed");
}

// The fixed text of the failure, then what went wrong in plain words when
// the TLS library told it (the names the certificate holds, the issuer that
// is not trusted, the client certificate the server wants).
QString tlsErrorText(const vantor::TLSError& error) {
    QString text = tlsErrorSuffix(error);
    // With a reason the line has three parts, such as "SSL error: Handshake failed: " and then the
    // reason.
    if (!error.reason.empty()) text += QStringLiteral(": ") + QString::fromStdString(error.reason);
    return text;
}

QString stripped(QString text) {
    static const QString wrongPass = QStringLiteral("(Redis) WRONGPASS ");
    static const QString client = QStringLiteral("(Vantor) ");
    // The order matters: "(Redis) WRONGPASS (Vantor) text" loses both prefixes, but "(Vantor)
    // (Redis) WRONGPASS text" loses only the first, as each prefix is tried once.
    if (text.startsWith(wrongPass)) text.remove(0, wrongPass.size());
    if (text.startsWith(client)) text.remove(0, client.size());
    return text;
}

}  // namespace

QString systemErrorText(const std::error_code& code) {
    // Comparing with std::errc matches by condition, so codes from the system category are
    // recognised as well as generic ones.
    if (code == std::errc::connection_reset) return withErrorWord(tr("Connection reset"));
    if (code == std::errc::timed_out) return withErrorWord(tr("Operation timed out"));
    if (code == std::errc::connection_refused) return withErrorWord(tr("Connection refused"));
    // The value is read as an errno number, and strerror answers in the locale's encoding, hence
    // fromLocal8Bit. Unreachable hosts and broken pipes found by codeFromDetail end up here.
    return withErrorWord(QString::fromLocal8Bit(std::strerror(code.value())));
}

QString connectionErrorText(const SSHError& error) {
    const QString text = QString::fromStdString(error.message());
    // Trimmed first, so a reason of blanks or a lone line break counts as none.
    const QString reason = error.reason ? error.reason->trimmed() : QString();
    if (reason.isEmpty()) return withErrorWord(text);
    // "Closed by remote host" is what is known when ssh ended: its own
    // words say why (a refused connection, a signal, the server's close).
    if (error.kind == SSHError::Kind::remoteClosed) return withErrorWord(reason);
    QString core = reason;
    // The full stop is dropped only for the comparison. For authFailed, the reason "Authentication
    // failed." is already in the fixed text and is left out, while "Permission denied." is
    // appended with its stop: "Error: Authentication failed: Permission denied."
    if (core.endsWith(QLatin1Char('.'))) core.chop(1);
    if (text.contains(core, Qt::CaseInsensitive)) return withErrorWord(text);
    return withErrorWord(text + QStringLiteral(": ") + reason);
}

QString connectionErrorText(const vantor::Error& error) {
    // The first type that matches decides. What is left, such as a server's reply, is shown by its
    // own message with the known prefixes removed.
    if (const auto* runtime = error.as<vantor::RuntimeError>()) return runtimeErrorText(*runtime);
    if (const auto* tls = error.as<vantor::TLSError>()) return tlsErrorText(*tls);
    if (const auto* ssh = error.as<SSHError>()) return connectionErrorText(*ssh);
    if (const auto* system = error.as<std::error_code>()) return systemErrorText(*system);
    if (const auto* own = error.as<DravoError>()) return withErrorWord(own->errorDescription());
    return withErrorWord(stripped(QString::fromStdString(error.message())));
}

QString connectionStatusText(const Config* config, const ConnectionStatus& status) {
    using Kind = ConnectionStatus::Kind;
    switch (status.kind()) {
        case Kind::idle:
            return tr("Idle.");
        case Kind::resolving:
            return tr("Resolving host...");
        case Kind::connecting:
            return tr("Connecting...");
        case Kind::authenticating:
            return tr("Authenticating...");
        case Kind::connected:
            if (!config) return tr("Connected.");
            // A quick or temporary connection is identified by host and port, not by its name.
            // Both values go into a single arg() call, so a "%2" inside the host is not taken for
            // a placeholder.
            if (config->id == Config::quickConnectId || config->isTemporary())
                return tr("Connected to %1:%2.").arg(config->host, QString::number(config->port));
            return tr("Connected to \u201c%1\u201d.").arg(config->name);
        case Kind::disconnected:
            return tr("Disconnected.");
        case Kind::sshConnecting:
            return tr("SSH connecting...");
        case Kind::sshConnected:
            return tr("SSH connected.");
        case Kind::sshMissingHost:
            return tr("Error: SSH host is absent.");
        case Kind::authenticationFailed:
            // The dereference needs a status made by ConnectionStatus::authenticationFailed, which
            // fills the error; the error and sshError cases below rely on their makers in the same
            // way.
            return QStringLiteral("(") + tr("Authentication") + QStringLiteral(") ") +
                   connectionErrorText(*status.failure());
        case Kind::error:
            return connectionErrorText(*status.failure());
        case Kind::sshError:
            return QStringLiteral("(") + tr("SSH") + QStringLiteral(") ") +
                   connectionErrorText(*status.sshFailure());
        case Kind::clusterNodeUnreachable:
            return tr("Cluster node %1 cannot be reached; reading the slot map again.")
                .arg(status.unreachableNode());
    }
    return {};
}

}  // namespace dravo
