/*
 * Runs a real sshd as a child process for tests, with its keys, configuration and log in one
 * temporary folder. The constructor makes the keys and client configurations, then calls tryStart
 * until a free port works. tryStart writes the server configuration, forks, and polls the log file
 * until sshd says it is listening or has exited. stop ends and reaps the child, and the destructor
 * then removes the folder. pid_ ties these together: it is positive only while there is a child to
 * stop.
 */
#include "support/SshServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const sshdPath = "/usr/sbin/sshd";

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Runs a program without a shell; its output goes to /dev/null. Returns the exit status.
int run(std::vector<std::string> args)
{
    // argv points into the strings of args, so args must stay unchanged until the exec; execvp
    // needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp failed; 127 is what sshServerUnavailableReason looks for. _exit
        // skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ssh-keygen also writes the public half to path + ".pub", which authorized_keys and
// wrongKnownHostsLine are built from.
void makeKey(const std::string& path, const std::string& passphrase)
{
    if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "dravo-test", "-f", path}) != 0)
        throw std::runtime_error("ssh-keygen failed for " + path);
}

// An RSA key in the old PEM form and without its .pub file: ssh cannot
// offer it before its passphrase opened it.
void makeSealedKey(const std::string& path, const std::string& passphrase)
{
    if (run({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", passphrase, "-C", "dravo-test",
             "-f", path}) != 0)
        throw std::runtime_error("ssh-keygen failed for " + path);
    std::remove((path + ".pub").c_str());
}

// Binds port 0 to learn a port the kernel considers free, then gives it up. Nothing reserves it
// afterwards, hence the retries in the constructor.
int pickFreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::string currentUser()
{
    if (const passwd* entry = getpwuid(geteuid()))
        return entry->pw_name;
    throw std::runtime_error("the current user has no name");
}

}  // namespace

// Returns the first obstacle found, or an empty string when the server can be used. As root it may
// create /run/sshd; EEXIST is accepted because another process can make the folder between the
// check and mkdir.
std::string sshServerUnavailableReason()
{
    if (access(sshdPath, X_OK) != 0)
        return std::string(sshdPath) + " is not installed (openssh-server)";
    if (access("/usr/bin/ssh", X_OK) != 0)
        return "/usr/bin/ssh is not installed (openssh-client)";
    // Only 127, from a failed exec, counts as missing; the exit status for the odd option does not
    // matter.
    if (run({"ssh-keygen", "-?"}) == 127)
        return "ssh-keygen is not installed";
    // Run as root, sshd wants its privilege-separation folder.
    if (geteuid() == 0 && access("/run/sshd", F_OK) != 0 && mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
        return "/run/sshd cannot be made";
    return {};
}

SshServer::SshServer()
{
    user_ = currentUser();
    std::string pattern = "/tmp/dravo-sshd-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    directory_ = pattern;
    const auto& d = directory_;
    // The destructor does not run when a constructor throws, so the folder is removed here and
    // again after the failed starts below.
    try {
        makeKey(d + "/host_key", "");
        makeKey(d + "/other_host_key", "");
        makeKey(userKeyPath(), "");
        makeKey(passphraseKeyPath(), passphrase());
        makeKey(strangerKeyPath(), "");
        makeSealedKey(strangerPassphraseKeyPath(), passphrase());
        // Only these two keys are authorized; the stranger keys are left out, so sshd refuses
        // them.
        writeFile(d + "/authorized_keys",
                  readFile(userKeyPath() + ".pub") + readFile(passphraseKeyPath() + ".pub"));
        // Keeps the user's own known hosts and ssh agent out of the tests; IdentitiesOnly limits
        // ssh to the configured identities. With passwords off too, only keys can log in.
        writeFile(clientConfigPath(), "UserKnownHostsFile " + knownHostsPath() +
                                          "\nGlobalKnownHostsFile /dev/null\nIdentitiesOnly yes\n"
                                          "IdentityAgent none\nPasswordAuthentication no\n"
                                          "KbdInteractiveAuthentication no\n");
        writeFile(passwordClientConfigPath(), "UserKnownHostsFile " + knownHostsPath() +
                                                  "\nGlobalKnownHostsFile /dev/null\nIdentitiesOnly yes\n"
                                                  "IdentityAgent none\nPasswordAuthentication yes\n"
                                                  "KbdInteractiveAuthentication no\n");
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
        throw;
    }
    std::string failure;
    // Another test may take the port between picking and binding it: try again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (tryStart(failure))
            return;
        // An empty failure means the port was taken, which a new port can cure. Another error
        // would only repeat, so it ends the attempts.
        if (!failure.empty())
            break;
    }
    // Built before the folder goes, since log() reads from it. After eight taken ports failure is
    // empty and the log stands in.
    const std::string text = "sshd did not start: " + (failure.empty() ? log() : failure);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    throw std::runtime_error(text);
}

SshServer::~SshServer()
{
    // sshd must be gone before its folder is removed.
    stop();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string SshServer::log() const { return readFile(directory_ + "/sshd.log"); }

// Pairs this server's address with the key of other_host_key, while sshd presents host_key, so a
// client given this line sees a mismatch. The line carries the current port_, so it fits only
// after a successful start.
std::string SshServer::wrongKnownHostsLine() const
{
    std::string key = readFile(directory_ + "/other_host_key.pub");
    // "type base64 comment": keep the type and the key.
    std::istringstream fields(key);
    std::string type, base64;
    fields >> type >> base64;
    return "[" + host_ + "]:" + std::to_string(port_) + " " + type + " " + base64 + "\n";
}

// Returns true once sshd listens. On false, an empty failure asks for another port, and a text is
// a final error.
bool SshServer::tryStart(std::string& failure)
{
    failure.clear();
    port_ = pickFreePort();
    const auto& d = directory_;
    // Not root: no PAM, and no ownership checks on the temporary folder.
    // Passwords are asked for (see passwordClientConfigPath) but none is taken.
    writeFile(d + "/sshd_config", "ListenAddress " + host_ + "\nPort " + std::to_string(port_) +
                                      "\nHostKey " + d + "/host_key\nAuthorizedKeysFile " + d +
                                      "/authorized_keys\nPidFile none\nUsePAM no\nStrictModes no\n"
                                      "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                      "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\n"
                                      "AllowUsers " + user_ + "\nMaxStartups 50\nLogLevel VERBOSE\n");
    // With -D sshd does not detach, so the forked pid remains the server's and can be signalled
    // and reaped. -e sends its log to stderr, which the child redirects to the file.
    std::vector<std::string> args = {sshdPath, "-D", "-e", "-f", d + "/sshd_config"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string logPath = d + "/sshd.log";
    // Emptied before the child starts: a second start must not read the
    // first one's "listening" line.
    if (FILE* previous = std::fopen(logPath.c_str(), "w"))
        std::fclose(previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        failure = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Never outlive the test process, even when it crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; a changed parent pid shows
        // it died before.
        if (getppid() != parent)
            _exit(126);
        const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (logFd >= 0) {
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
        }
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped and its pid may be reused, so stop() must not signal it.
            pid_ = -1;
            const std::string text = log();
            if (text.find("Address already in use") != std::string::npos)
                return false;
            failure = text.empty() ? "sshd exited at once" : text;
            return false;
        }
        if (log().find("Server listening on") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // Ends and reaps the child before the log is read for the message, so a retry or the folder's
    // removal finds no running server.
    stop();
    failure = "timed out waiting for sshd: " + log();
    return false;
}

void SshServer::stop()
{
    // Makes repeated calls harmless: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so this counts as stopped.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
    // SIGKILL cannot be caught or ignored, so the wait below can block without a deadline.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace vantor::test
