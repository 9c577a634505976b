#pragma once

// A real redis-server for tests: started on a free loopback port inside its own
// temporary folder, without persistence, and stopped by pid when the object dies.
// Only POSIX and the standard library are used, so any layer's tests can use it.

#include <string>
#include <sys/types.h>
#include <vector>

namespace vantor::test {

// Test certificates made once per process with the `openssl` command: a CA, a
// server certificate for "localhost", 127.0.0.1 and ::1, and a client certificate.
// A second, unrelated CA lets tests check that verification refuses strangers.
struct TlsMaterial {
    std::string directory;
    std::string caCertPath, caKeyPath;
    std::string serverCertPath, serverKeyPath;
    std::string clientCertPath, clientKeyPath;
    std::string otherCaCertPath;
    // PEM texts of the files above.
    std::string caCertPem;
    std::string serverCertPem, serverKeyPem;
    std::string clientCertPem, clientKeyPem;
    std::string otherCaCertPem;
};

// Throws std::runtime_error when the certificates cannot be made.
const TlsMaterial& testTlsMaterial();

struct RedisAclUser {
    std::string name;
    std::string password;
    // ACL rules after the password, e.g. "~* &* +@all" or "~app:* +get".
    std::string rules = "~* &* +@all";
};

struct RedisServerOptions {
    std::string host = "127.0.0.1";         // the loopback address it listens on
    int port = 0;                           // 0: a free port
    std::string requirePass{};              // empty: no password on the default user
    std::vector<RedisAclUser> aclUsers{};   // extra users, enabled ("on")
    bool unixSocket = false;                // also listen on <temp>/redis.sock
    bool tls = false;                       // TLS only: --tls-port N --port 0
    bool tlsAuthClients = false;            // with tls: require a client certificate
    bool enableDebugCommand = false;        // --enable-debug-command local
    std::vector<std::string> extraArgs{};   // appended as given, e.g. {"--maxmemory", "10mb"}
};

// Whether /usr/bin/redis-server (or one on PATH) can be run.
bool redisServerAvailable();

// A loopback address other than 127.0.0.1, drawn at random from 127.0.0.0/8
// (all of it is loopback on Linux). Servers that listen there are out of
// reach of every other test's servers: none of them can take a port there.
std::string privateLoopbackAddress();

class RedisServer {
public:
    // Starts the server and waits until it accepts connections; throws
    // std::runtime_error with the server's log when it cannot start.
    // The server dies with the thread that started it (so a crashed test
    // leaves no server behind): start it on a thread that outlives its use.
    explicit RedisServer(RedisServerOptions options = {});
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    const std::string& host() const { return host_; }
    // The TCP port, or the TLS port when started with tls.
    int port() const { return port_; }
    bool tls() const { return options_.tls; }
    // Empty unless started with unixSocket.
    const std::string& unixSocketPath() const { return unixSocketPath_; }
    const std::string& directory() const { return directory_; }
    pid_t pid() const { return pid_; }
    const RedisServerOptions& options() const { return options_; }

    // Convenience: paths and PEM texts of the shared test certificates.
    const TlsMaterial& tlsMaterial() const { return testTlsMaterial(); }

    // The server's log so far (for failure messages).
    std::string log() const;

    // Runs redis-cli against this server (authenticating and using TLS as the
    // server needs) and returns its standard output. Handy for seeding data.
    // Throws std::runtime_error when redis-cli exits with a failure.
    std::string cli(const std::vector<std::string>& args) const;

    // Stops the server now (SIGTERM, then SIGKILL after a time-out). Idempotent.
    void stop();
    // Stops the server and starts it again on the same port in the same folder
    // (a cluster node comes back with its nodes.conf). Throws like the constructor.
    void restart();

private:
    bool tryStart(std::string& failure);

    RedisServerOptions options_;
    std::string host_;
    int port_ = 0;
    std::string directory_;
    std::string unixSocketPath_;
    std::string logPath_;
    pid_t pid_ = -1;
    // Non-zero while restart() needs the old port back.
    int fixedPort_ = 0;
};

}  // namespace vantor::test
