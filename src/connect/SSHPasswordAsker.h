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

}  // namespace dravo
