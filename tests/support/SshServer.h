#pragma once

// A real sshd for tests: started on a free loopback port as the current user,
// with its own host key, authorized keys and configuration in a temporary
// folder, and stopped by pid when the object dies. Only POSIX and the
// standard library are used.

#include <string>
#include <sys/types.h>

namespace vantor::test {

// Why sshd cannot run here (no sshd or ssh-keygen), or empty when it can.
std::string sshServerUnavailableReason();

class SshServer {
public:
    // Makes the keys and starts sshd; throws std::runtime_error with sshd's
    // log when it cannot start. sshd dies with the thread that started it.
    SshServer();
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The user sshd lets in (the current user).
    const std::string& user() const { return user_; }
    const std::string& directory() const { return directory_; }

    // A key in authorized_keys without a passphrase.
    std::string userKeyPath() const { return directory_ + "/user_key"; }
    // A key in authorized_keys protected by passphrase().
    std::string passphraseKeyPath() const { return directory_ + "/passphrase_key"; }
    static std::string passphrase() { return "open sesame"; }
    // A key sshd does not know.
    std::string strangerKeyPath() const { return directory_ + "/stranger_key"; }
    // A key sshd does not know, protected by passphrase(), that ssh must open
    // (asking its passphrase) before it can offer it.
    std::string strangerPassphraseKeyPath() const { return directory_ + "/stranger_passphrase_key"; }

    // An ssh client configuration for this server: its own known_hosts, no
    // agent, no keys but the one given with -i.
    std::string clientConfigPath() const { return directory_ + "/ssh_config"; }
    std::string knownHostsPath() const { return directory_ + "/known_hosts"; }
    // The same, but the client also offers a password once no key is taken.
    // sshd asks for one and takes none: the user it lets in logs in with
    // keys only (root), or it cannot read the user's password (any other).
    std::string passwordClientConfigPath() const { return directory_ + "/ssh_config_password"; }
    // A known_hosts line that names this server with another host key.
    std::string wrongKnownHostsLine() const;

    std::string log() const;
    void stop();

private:
    bool tryStart(std::string& failure);

    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::string user_;
    std::string directory_;
    pid_t pid_ = -1;
};

}  // namespace vantor::test
