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

    // The events of the lines this chunk completes.
    std::vector<SSHOutputEvent> feed(const QByteArray& chunk);
    // The events of a last line that had no line end (ssh ended).
    std::vector<SSHOutputEvent> finish();

    // Everything read so far, as text.
    const QString& log() const { return log_; }
    void appendToLog(const QString& text) { log_ += text; }

  private:
    void takeLine(QByteArray line, std::vector<SSHOutputEvent>& events);

    QByteArray partial_;
    QString log_;
};

}  // namespace dravo
