/*
 * Runs a throw-away redis-server as a child process, and makes the TLS certificates that servers
 * and clients share in tests. Construction creates a temporary folder and lets tryStart fork the
 * server and watch its log until it accepts connections; stop() ends the process, and the
 * destructor then removes the folder. pid_ is the running child or -1, which keeps a process that
 * was already reaped from being signalled. Helper programs, redis-cli and openssl among them, go
 * through runProcess, which collects their output and exit code.
 */
#include "support/RedisServer.h"

#include <random>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string makeTempDirectory(const char* prefix)
{
    // mkdtemp writes the chosen name over the X's in place, so the string must be writable and
    // afterwards holds the real path.
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder: " + std::string(std::strerror(errno)));
    return pattern;
}

// A file that cannot be opened gives an empty text, not an error.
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

// An exit code of -1 means the program did not exit by itself, for instance because a signal ended
// it.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The pointers lead into the strings of `args`, which must stay alive and unchanged while the
// result is used. execvp needs the null at the end.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program without a shell and collects its output.
ProcessResult runProcess(std::vector<std::string> args)
{
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps a program started by another thread from inheriting the write ends,
    // which would hold back the end of the output here. The copies made by dup2 lack the flag, so
    // the child's own output survives execvp.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Built before the fork: in a process with several threads, the child must not allocate
    // memory, since another thread may have held the allocator's lock.
    auto argv = argvOf(args);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // With an empty input the program cannot sit waiting for the terminal.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed; 127 is what a shell reports for a missing command. _exit
        // leaves the parent's exit handlers and unflushed buffers alone.
        _exit(127);
    }
    // While the parent held these write ends open, its reads would not see the end of the output
    // and the loop would hang.
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult result;
    // Both pipes are watched together. Reading one to its end first could block for good once the
    // child had filled the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int openCount = 2;
    char buffer[4096];
    while (openCount > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable: output may still be waiting in the pipe, and the
            // zero-length read after it closes this side.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone.
                fds[i].fd = -1;
                --openCount;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status, and -1 counts as failure for the callers
    // that test for 0.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void runOpenssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    auto result = runProcess(args);
    // After the insert, args[1] is the subcommand, so the message reads like "openssl req failed".
    if (result.exitCode != 0)
        throw std::runtime_error("openssl " + args[1] + " failed: " + result.err);
}

// Removes the certificate folder when the test process ends.
struct TlsMaterialHolder {
    TlsMaterial material;
    ~TlsMaterialHolder()
    {
        if (!material.directory.empty()) {
            // The overload with an error code does not throw on a file system error, which would
            // end the process if it left a destructor.
            std::error_code ignored;
            fs::remove_all(material.directory, ignored);
        }
    }
};

// "-nodes" leaves the key unencrypted, so programs can use it without asking for a passphrase.
void makeCa(const std::string& dir, const std::string& name, const std::string& subject)
{
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt", "-days", "3",
                "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
}

// Needs ca.crt and ca.key in the folder already. The extensions go through a file given at
// signing, because the request does not carry them.
void makeLeaf(const std::string& dir, const std::string& name, const std::string& subject,
              const std::string& extensions)
{
    const std::string base = dir + "/" + name;
    writeFile(base + ".ext", extensions);
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                base + ".key", "-out", base + ".csr", "-subj", subject});
    runOpenssl({"x509", "-req", "-in", base + ".csr", "-CA", dir + "/ca.crt", "-CAkey", dir + "/ca.key",
                "-CAcreateserial", "-out", base + ".crt", "-days", "3", "-extfile", base + ".ext"});
}

// Tells tryStart whether to let its caller try again or to report a real failure.
bool portLooksBusy(const std::string& log)
{
    return log.find("Address already in use") != std::string::npos ||
           log.find("Could not create server TCP listening socket") != std::string::npos ||
           log.find("Failed listening on port") != std::string::npos;
}

// A random number in [low, high]; any thread.
int randomBetween(int low, int high)
{
    // One generator for the process, guarded by the lock and seeded from the system, so test
    // programs running side by side draw different sequences.
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard hold(lock);
    return std::uniform_int_distribution<int>(low, high)(generator);
}

// Kernel-chosen ports can be above 55535, where a cluster-enabled server refuses
// to start (its bus port is the port + 10000), so draw from a lower range.
int pickFreePort(const std::string& host)
{
    in_addr hostAddress{};
    if (inet_pton(AF_INET, host.c_str(), &hostAddress) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = hostAddress;
        // At most 45000, which puts the bus port at 55000 at most, within the valid range.
        const int port = randomBetween(20000, 45000);
        address.sin_port = htons(static_cast<uint16_t>(port));
        // Binding only tests the port. It is free again after the close, so another process can
        // still take it before the server does.
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (bound)
            return port;
    }
    throw std::runtime_error("cannot find a free port");
}

}  // namespace

const TlsMaterial& testTlsMaterial()
{
    static TlsMaterialHolder holder;
    static std::once_flag once;
    // If making the files throws, the flag stays unset and the next call tries again. The holder
    // is filled in last, so callers do not see half-finished material.
    std::call_once(once, [] {
        TlsMaterial m;
        m.directory = makeTempDirectory("dravo-test-tls");
        const auto& d = m.directory;
        makeCa(d, "ca", "/CN=Dravo Test CA");
        // Signs neither certificate below, so a peer that trusts only this CA rejects both.
        makeCa(d, "other-ca", "/CN=Dravo Unrelated CA");
        makeLeaf(d, "server", "/CN=localhost",
                 "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
        makeLeaf(d, "client", "/CN=dravo-test-client",
                 "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=clientAuth\n");
        m.caCertPath = d + "/ca.crt";
        m.caKeyPath = d + "/ca.key";
        m.serverCertPath = d + "/server.crt";
        m.serverKeyPath = d + "/server.key";
        m.clientCertPath = d + "/client.crt";
        m.clientKeyPath = d + "/client.key";
        m.otherCaCertPath = d + "/other-ca.crt";
        m.caCertPem = readFile(m.caCertPath);
        m.serverCertPem = readFile(m.serverCertPath);
        m.serverKeyPem = readFile(m.serverKeyPath);
        m.clientCertPem = readFile(m.clientCertPath);
        m.clientKeyPem = readFile(m.clientKeyPath);
        m.otherCaCertPem = readFile(m.otherCaCertPath);
        holder.material = std::move(m);
    });
    return holder.material;
}

std::string privateLoopbackAddress()
{
    for (;;) {
        const int b = randomBetween(0, 255), c = randomBetween(0, 255), d = randomBetween(0, 255);
        // Neither 127.0.0.1 nor the network's own or broadcast address.
        if ((b == 0 && c == 0 && d <= 1) || (b == 255 && c == 255 && d == 255))
            continue;
        return "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
    }
}

// A missing program shows up as exit code 127 and so as false. Only redis-server is tried, not
// redis-cli or openssl.
bool redisServerAvailable()
{
    try {
        return runProcess({"redis-server", "--version"}).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

RedisServer::RedisServer(RedisServerOptions options)
    : options_(std::move(options))
    , host_(options_.host)
    , fixedPort_(options_.port)
{
    directory_ = makeTempDirectory("dravo-redis");
    logPath_ = directory_ + "/redis.log";
    if (options_.unixSocket)
        unixSocketPath_ = directory_ + "/redis.sock";
    std::string failure;
    // Another test may take the port between picking and binding it: try again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // An empty `failure` means the port was busy. Without a fixed port the next attempt draws
        // a new one; with a fixed port it tries the same one again.
        if (tryStart(failure))
            return;
        if (!failure.empty())
            break;
    }
    std::error_code ignored;
    // The text is put together before the folder goes, since log() reads a file inside it. The
    // cleanup happens here because a constructor that throws gets no destructor call.
    const std::string text = "redis-server did not start: " + (failure.empty() ? log() : failure);
    fs::remove_all(directory_, ignored);
    throw std::runtime_error(text);
}

RedisServer::~RedisServer()
{
    // The server works in this folder and must be gone before the folder is.
    stop();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

// Returns true when the server is up. On a busy port returns false with an
// empty failure so the caller retries; any other failure is described.
bool RedisServer::tryStart(std::string& failure)
{
    failure.clear();
    // restart() sets fixedPort_ to keep the old port; 0 means a free one is picked for this
    // attempt.
    port_ = fixedPort_ ? fixedPort_ : pickFreePort(host_);
    // Without daemonizing, the server stays the direct child: pid_ is its own pid, and waitpid
    // notices when it ends.
    std::vector<std::string> args = {"redis-server",
                                     "--bind", host_,
                                     "--save", "",
                                     "--appendonly", "no",
                                     "--dir", directory_,
                                     "--daemonize", "no",
                                     "--logfile", ""};
    if (options_.tls) {
        const auto& tls = testTlsMaterial();
        // Port 0 switches the plain listener off, so port_ is the TLS port and the one redis-cli
        // has to use.
        args.insert(args.end(), {"--port", "0", "--tls-port", std::to_string(port_), "--tls-cert-file",
                                 tls.serverCertPath, "--tls-key-file", tls.serverKeyPath, "--tls-ca-cert-file",
                                 tls.caCertPath, "--tls-auth-clients", options_.tlsAuthClients ? "yes" : "no"});
    } else {
        args.insert(args.end(), {"--port", std::to_string(port_)});
    }
    if (!options_.requirePass.empty())
        args.insert(args.end(), {"--requirepass", options_.requirePass});
    // Each rule is its own argument: redis-server quotes every argument it is given.
    for (const auto& user : options_.aclUsers) {
        args.insert(args.end(), {"--user", user.name, "on", ">" + user.password});
        // Split at white space: the rules "~* +@all" become two arguments.
        std::istringstream rules(user.rules);
        for (std::string rule; rules >> rule;)
            args.push_back(rule);
    }
    if (options_.unixSocket)
        args.insert(args.end(), {"--unixsocket", unixSocketPath_, "--unixsocketperm", "700"});
    if (options_.enableDebugCommand)
        args.insert(args.end(), {"--enable-debug-command", "local"});
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

    auto argv = argvOf(args);
    const std::string logPath = logPath_;
    // Emptied here, not only in the child: a restart would otherwise read
    // the last run's "Ready" line before the new server has opened the log.
    if (FILE* previous = std::fopen(logPath.c_str(), "w"))
        std::fclose(previous);
    // Taken before the fork so the child can tell whether its parent is still the same process.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        failure = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Never outlive the test process, even when it crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, the signal would not come, but the parent pid has
        // changed by now. The death signal is tied to the thread that forked, so that thread must
        // outlive the server.
        if (getppid() != parent)
            _exit(126);
        int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (logFd >= 0) {
            // Both streams share one open file and its position, so they do not overwrite each
            // other's lines.
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
        }
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its pid may be reused, so stop() must no longer signal
            // it.
            pid_ = -1;
            const std::string text = log();
            // `failure` is still empty here, which is the sign to try again.
            if (portLooksBusy(text))
                return false;
            failure = text.empty() ? "redis-server exited at once" : text;
            return false;
        }
        // The log line says the listeners are up; a bare connect could reach a
        // stranger that took the port in the meantime.
        if (log().find("Ready to accept connections") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // Stopped first, so the log in the message is complete. The message makes this failure final:
    // a start that timed out is not repeated.
    stop();
    failure = "timed out waiting for redis-server: " + log();
    return false;
}

std::string RedisServer::log() const
{
    // Covers the current run only, as tryStart empties the file before each start.
    return readFile(logPath_);
}

std::string RedisServer::cli(const std::vector<std::string>& args) const
{
    std::vector<std::string> command = {"redis-cli", "-h", host_, "-p", std::to_string(port_)};
    if (options_.tls) {
        // The client certificate is given even if the server does not ask for one, so the same
        // command serves both settings of tlsAuthClients.
        const auto& tls = testTlsMaterial();
        command.insert(command.end(), {"--tls", "--cacert", tls.caCertPath, "--cert", tls.clientCertPath, "--key",
                                       tls.clientKeyPath});
    }
    // Options must come before the command: redis-cli takes the first word that is not an option
    // as the command's start.
    if (!options_.requirePass.empty())
        command.insert(command.end(), {"--no-auth-warning", "-a", options_.requirePass});
    command.insert(command.end(), args.begin(), args.end());
    auto result = runProcess(command);
    if (result.exitCode != 0)
        throw std::runtime_error("redis-cli failed: " + result.err + result.out);
    return result.out;
}

void RedisServer::restart()
{
    stop();
    // Pinned so that clients and other cluster nodes find the server at the same address. The
    // folder stays too, so a cluster node finds its saved configuration there and keeps its ID.
    fixedPort_ = port_;
    std::string failure;
    // The old port may linger a moment after the process ended.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
        started = tryStart(failure);
        // A described failure would not go away by waiting; only a busy port is tried again.
        if (!started && !failure.empty())
            break;
        if (!started)
            std::this_thread::sleep_for(50ms);
    }
    // Back to the caller's setting, whether or not the start worked.
    fixedPort_ = options_.port;
    if (!started)
        throw std::runtime_error("redis-server did not restart: " + (failure.empty() ? log() : failure));
}

void RedisServer::stop()
{
    // Makes a second call harmless, such as the destructor's after an earlier stop().
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the server counts as gone.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
    // SIGKILL cannot be caught or ignored, so the wait below, which has no deadline, comes to an
    // end.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace vantor::test
