#pragma once

#include <QObject>
#include <QString>

namespace dravo {

class LocalServer;

// Lets a second start of the program hand its link to the one already
// running and leave. The socket lives in the user's runtime folder and only
// the user may open it.
class InstanceChannel : public QObject {
    Q_OBJECT
  public:
    // <runtime folder>/dravo-instance
    static QString defaultSocketPath();

    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Sends the link to a running instance; true once that instance took it.
    bool forward(const QString& link, int timeoutMs = 3000);
    // Starts answering later starts; false when the socket cannot be made.
    bool listen();

  signals:
    void linkReceived(const QString& link);

  private:
    void acceptConnection();

    QString socketPath_;
    LocalServer* server_ = nullptr;
};

}  // namespace dravo
