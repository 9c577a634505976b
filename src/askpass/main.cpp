// dravo-ssh-askpass: the helper that ssh runs (SSH_ASKPASS) when it needs a
// password or a key passphrase. It asks the Dravo process that started ssh,
// over that tunnel's private socket, proving itself with the tunnel's token,
// and prints the answer for ssh. Exit status 1 means "no answer".

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "askpass/AskpassProtocol.h"

namespace {

int fail(const char* message) {
    std::fprintf(stderr, "dravo-ssh-askpass: %s\n", message);
    return 1;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dravo::askpass;
    const char* socketPath = std::getenv(socketVariable);
    const char* token = std::getenv(tokenVariable);
    if (!socketPath || !token) return fail("not started by Dravo");

    // OpenSSH sets SSH_ASKPASS_PROMPT to "confirm" for yes/no questions and
    // to "none" for notices that need no answer.
    const char* promptKind = std::getenv("SSH_ASKPASS_PROMPT");
    if (promptKind && std::strcmp(promptKind, "none") == 0) return 0;
    const std::string_view kind =
        promptKind && std::strcmp(promptKind, "confirm") == 0 ? kindConfirm : kindSecret;
    const std::string prompt = argc > 1 ? argv[1] : "";

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof address.sun_path) return fail("socket path too long");
    std::strcpy(address.sun_path, socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("no socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return fail("Dravo is not listening");
    }

    const std::string request = std::string(token) + "\n" + std::string(kind) + "\n" + toHex(prompt) + "\n";
    if (!writeAll(fd, request)) {
        ::close(fd);
        return fail("cannot send the question");
    }

    // The user may take a while to answer: read until the reply's line ends.
    std::string reply;
    char buffer[4096];
    while (reply.find('\n') == std::string::npos && reply.size() <= maxMessageBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, std::size_t(n));
    }
    ::close(fd);

    const auto end = reply.find('\n');
    if (end == std::string::npos || reply.compare(0, 3, "OK ") != 0) return 1;
    auto answer = fromHex(std::string_view(reply).substr(3, end - 3));
    if (!answer) return fail("malformed reply");
    answer->push_back('\n');
    return writeAll(STDOUT_FILENO, *answer) ? 0 : 1;
}
