#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <utility>

namespace dravo {

// HTTP and the browser sign-in live in a module of their own
// (dravo-network.so beside the program), loaded the first time they are
// needed, so that starting the program does not load the network libraries.
// Only Qt and standard types cross this interface: the module holds no state
// of the program's own.

struct HttpRequest {
    QByteArray verb = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // 0: no time-out.
    int timeoutMs = 0;
    // The transfer is cut off past this many bytes; 0: no limit.
    qint64 maxReplyBytes = 0;
    // Off: a redirect is the answer (it would carry the credentials along).
    bool followRedirects = true;
};

struct HttpReply {
    // The transfer or the HTTP status failed.
    bool failed = false;
    QString errorText;
    // 0 when no HTTP status came.
    int status = 0;
    QString contentType;
    // At most maxReplyBytes + 1 bytes.
    QByteArray body;
    // Cut off at maxReplyBytes.
    bool tooLarge = false;
};

// The OAuth authorization-code flow in the user's browser, its answer coming
// back to a port on 127.0.0.1.
struct BrowserSignIn {
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString clientId;
    QString scope;
    // Sent with the authorization request.
    QString audience;
};

struct BrowserSignInOutcome {
    enum class Result { granted, refused, requestFailed };
    Result result = Result::requestFailed;
    // The access token when granted.
    QString token;
    // The server's error code and description when refused.
    QString error;
    QString description;
};

// One network access (its connections, cache and time-outs). Deleting it
// ends what it still runs. Main thread.
class HttpSession : public QObject {
  public:
    using QObject::QObject;

    // `done` runs once, from the event loop, unless `owner` (this session
    // when null) is deleted first, which also ends the request.
    virtual void send(const HttpRequest& request, QObject* owner, std::function<void(HttpReply)> done) = 0;
    // Opens the browser at the sign-in page; `done` runs once, unless
    // `owner` is deleted first.
    virtual void signInWithBrowser(const BrowserSignIn& signIn, QObject* owner,
                                   std::function<void(BrowserSignInOutcome)> done) = 0;
};

class NetworkModule {
  public:
    virtual ~NetworkModule() = default;
    virtual HttpSession* makeSession(QObject* parent) = 0;
};

namespace network {

// The module's entry point: extern "C" NetworkModule* dravo_network_module().
inline constexpr char entryPoint[] = "dravo_network_module";
inline constexpr char moduleFileName[] = "dravo-network.so";

// The module beside the program, loaded on the first call; null (and why,
// in `errorText`) when it cannot be loaded.
NetworkModule* module(QString* errorText = nullptr);
// Loads the module at `path`.
NetworkModule* load(const QString& path, QString* errorText);
// A program that links the network code in (the tests) names it here;
// null goes back to loading the module beside the program.
void useModule(NetworkModule* module);

}  // namespace network

}  // namespace dravo
