#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace dravo {

// Answers ssh's question: the typed text (possibly empty) or none when the
// user cancels. Called once per question, on the main thread.
using SSHPasswordAnswer = std::function<void(std::optional<QString>)>;
using SSHPasswordAsker = std::function<void(const QString& question, SSHPasswordAnswer answer)>;

// Puts ssh's password or passphrase question to the user: the SSH password
// dialog (application-modal) unless a test installed another asker. The
// answer comes back later, from the event loop; nothing waits for it.
void askSSHPassword(const QString& question, SSHPasswordAnswer answer);
// Installs an asker; an empty one restores the dialog.
void setSSHPasswordAsker(SSHPasswordAsker asker);

// Says that a typed key passphrase is used for this run only because the
// keyring did not take it (its reason): once per run, as a message that
// asks nothing and blocks no window (no modal alert), so it never stands in
// the way of a question opened with or after it.
using SSHNoticeTeller = std::function<void(const QString& message, const QString& reason)>;
void tellSSHPassphraseNotKept(const QString& reason);
// Installs a teller (tests); an empty one restores the message window.
void setSSHNoticeTeller(SSHNoticeTeller teller);

}  // namespace dravo
