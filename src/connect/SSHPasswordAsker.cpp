#include "connect/SSHPasswordAsker.h"

#include "connect/widgets/SSHPasswordDialog.h"

namespace dravo {

namespace {

SSHPasswordAsker& installed() {
    static SSHPasswordAsker asker;
    return asker;
}

}  // namespace

void askSSHPassword(const QString& question, SSHPasswordAnswer answer) {
    if (installed()) {
        installed()(question, std::move(answer));
        return;
    }
    SSHPasswordDialog::ask(question, std::move(answer));
}

void setSSHPasswordAsker(SSHPasswordAsker asker) { installed() = std::move(asker); }

}  // namespace dravo
