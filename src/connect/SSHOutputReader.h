#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace dravo {

// What a line of ssh's diagnostics tells the tunnel.
enum class SSHOutputEvent {
    // The forward stands and ssh serves it.
    connected,
    // The TCP connection to the SSH server stands; authentication begins.
    waitingForAuth,
    bindFailed,
    tooManyAuthenticationFailures,
    remoteClosed,
    authFailed,
    // The SSH server could not reach the Redis host and port.
    forwardingFailed,
    timedOut,
    // The server's host key differs from the one in known_hosts.
    hostKeyVerificationFailed,
    // The server took a key (see SSHOutputReader::lastKey for which).
    keyAuthenticated,
    // The server took a password (password or keyboard-interactive).
    passwordAuthenticated,
};

// The events of one line (trimmed), in the order of their rules; one line may
// give several. Matches the texts of OpenSSH's verbose output, including those
// of the OpenSSH that Debian ships.
std::vector<SSHOutputEvent> sshLineEvents(const QString& line);

// Reads ssh's standard error chunk by chunk: lines are put together across
// chunks, and each whole line is classified. Pure: no I/O.
class SSHOutputReader {
  public:
    // A line longer than this (bytes, without its end) is cut there.
    static constexpr qsizetype maxLineBytes = 64 * 1024;
    // The log keeps the last this many characters (from a line start): a
    // tunnel that stands for days logs every connection it forwards.
    static constexpr qsizetype maxLogChars = 64 * 1024;

    // The events of the lines this chunk completes.
    std::vector<SSHOutputEvent> feed(const QByteArray& chunk);
    // The events of a last line that had no line end (ssh ended).
    std::vector<SSHOutputEvent> finish();

    // What was read, as text: everything, or its last part after a first
    // line that says earlier lines were dropped.
    const QString& log() const {
        trimLog();
        return log_;
    }
    void appendToLog(const QString& text);
    // The last line in which ssh told of a problem (not a debug line nor one
    // of those ssh prints while all goes well), trimmed; empty when none.
    const QString& lastProblemLine() const { return lastProblemLine_; }
    // What ssh last said of the key it tries ("Server accepts key: ",
    // "Trying private key: "): the key file's path and what follows it.
    const QString& lastKey() const { return lastKey_; }

  private:
    void takeLine(QByteArray line, std::vector<SSHOutputEvent>& events);
    // Cuts the log to its last maxLogChars characters.
    void trimLog() const;

    QByteArray partial_;
    // Grows to twice the kept size between cuts, so that a cut is paid for
    // by the text appended since the last one.
    mutable QString log_;
    QString lastProblemLine_;
    QString lastKey_;
};

}  // namespace dravo
