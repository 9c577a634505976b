/*
 * Turns the raw output of ssh into connection events and keeps a bounded log of it. Chunks may
 * break anywhere, so bytes are collected until a newline completes a line, which is then matched
 * against known ssh messages. Along the way the reader remembers the last line that looked like a
 * problem and the last key mentioned. Once the output ends, finish must be called to handle a last
 * line without a newline.
 */
#include "connect/SSHOutputReader.h"

namespace dravo {

namespace {

bool has(const QString& line, const char* text) { return line.contains(QLatin1String(text)); }

// Lines ssh prints with -v while all goes well.
bool isProgressLine(const QString& line) {
    for (const char* start : {"debug", "OpenSSH_", "Authenticated to ", "Warning: Permanently added ",
                              "Transferred: ", "Bytes per second: "})
        if (line.startsWith(QLatin1String(start))) return true;
    return false;
}

}  // namespace

// The checks are independent, so one line can give several events, in the order of the checks:
// "open failed: connect failed: Connection timed out" gives forwardingFailed, then timedOut. An
// unknown line gives none.
std::vector<SSHOutputEvent> sshLineEvents(const QString& line) {
    using E = SSHOutputEvent;
    std::vector<SSHOutputEvent> events;
    // OpenSSH prints "Local forwarding listening on" before it binds, so a
    // busy port would look ready; ssh enters its session only once every
    // forward listens (ExitOnForwardFailure ends it before otherwise).
    if (has(line, "Entering interactive session.") || has(line, "mux_client_request_session: master session id: "))
        events.push_back(E::connected);
    if (has(line, "Connection established")) events.push_back(E::waitingForAuth);
    if (has(line, "bind: Address already in use") ||
        (line.startsWith(QLatin1String("bind ")) && has(line, "Address already in use")) ||
        has(line, "cannot listen to port") || has(line, "Could not request local forwarding"))
        events.push_back(E::bindFailed);
    if (has(line, "Too many authentication failures")) events.push_back(E::tooManyAuthenticationFailures);
    if (has(line, "closed by remote host.")) events.push_back(E::remoteClosed);
    // The opening bracket matters: ssh prints "Permission denied, please try again." between
    // password attempts, and that must not count as the final failure.
    if (has(line, "Permission denied (") || has(line, "No more authentication methods to try"))
        events.push_back(E::authFailed);
    if (has(line, "connect failed: Connection refused") || has(line, "open failed: "))
        events.push_back(E::forwardingFailed);
    if (has(line, "Operation timed out") || has(line, "Connection timed out")) events.push_back(E::timedOut);
    if (has(line, "Host key verification failed.")) events.push_back(E::hostKeyVerificationFailed);
    // Success is recognised in two wordings. If ssh prints both on separate lines the event comes
    // twice, as feed does not merge repeats.
    if ((line.startsWith(QLatin1String("Authenticated to ")) && has(line, "using \"publickey\"")) ||
        has(line, "Authentication succeeded (publickey)"))
        events.push_back(E::keyAuthenticated);
    if ((line.startsWith(QLatin1String("Authenticated to ")) &&
         (has(line, "using \"password\"") || has(line, "using \"keyboard-interactive\""))) ||
        has(line, "Authentication succeeded (password)") ||
        has(line, "Authentication succeeded (keyboard-interactive)"))
        events.push_back(E::passwordAuthenticated);
    return events;
}

std::vector<SSHOutputEvent> SSHOutputReader::feed(const QByteArray& chunk) {
    std::vector<SSHOutputEvent> events;
    if (chunk.isEmpty()) return events;
    appendToLog(QString::fromUtf8(chunk));
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = chunk.indexOf('\n', start);
        if (end < 0) break;
        // Collected as bytes and decoded only when the line is whole, so a UTF-8 character split
        // between two chunks still matches. After "Entering inter" the chunk "active
        // session.\nfoo" gives connected, and "foo" waits for more.
        partial_ += chunk.mid(start, end - start);
        takeLine(std::exchange(partial_, {}), events);
        start = end + 1;
    }
    partial_ += chunk.mid(start);
    // Keeps the start of an endless line and drops the rest, so output without newlines cannot
    // grow the buffer from chunk to chunk.
    if (partial_.size() > maxLineBytes) partial_.truncate(maxLineBytes);
    return events;
}

std::vector<SSHOutputEvent> SSHOutputReader::finish() {
    std::vector<SSHOutputEvent> events;
    if (!partial_.isEmpty()) takeLine(std::exchange(partial_, {}), events);
    return events;
}

void SSHOutputReader::appendToLog(const QString& text) {
    log_ += text;
    // Trimming waits until the log is twice the limit, so the text is not copied again for every
    // chunk.
    if (log_.size() > 2 * maxLogChars) trimLog();
}

void SSHOutputReader::trimLog() const {
    if (log_.size() <= maxLogChars) return;
    static const QString dropped = QStringLiteral("[earlier lines dropped]\n");
    // The notice counts towards the limit. With a limit of 1000 and a log of 2500, its 24
    // characters leave 976, so the cut falls at 1524.
    const qsizetype cut = log_.size() - (maxLogChars - dropped.size());
    // The search starts one character early: if a newline stands just before the cut, the cut
    // already begins a line and no further line is lost. Without a later newline the log is cut
    // mid-line.
    const qsizetype lineEnd = log_.indexOf(QLatin1Char('\n'), cut - 1);
    const qsizetype start = lineEnd < 0 ? cut : lineEnd + 1;
    log_ = dropped + log_.mid(start);
}

void SSHOutputReader::takeLine(QByteArray line, std::vector<SSHOutputEvent>& events) {
    // Needed besides the limit in feed, because a long line completed within one chunk gets here
    // before that limit applies.
    if (line.size() > maxLineBytes) line.truncate(maxLineBytes);
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty()) return;
    // Progress lines are kept out of the problem text only; they still go through the key and
    // event checks below.
    if (!isProgressLine(text)) lastProblemLine_ = text;
    for (const char* marker : {"Server accepts key: ", "Trying private key: "}) {
        const qsizetype at = text.indexOf(QLatin1String(marker));
        // Takes everything after the marker to the end of the line; a later key replaces an
        // earlier one.
        if (at >= 0) lastKey_ = text.mid(at + qsizetype(qstrlen(marker)));
    }
    for (const auto event : sshLineEvents(text)) events.push_back(event);
}

}  // namespace dravo
