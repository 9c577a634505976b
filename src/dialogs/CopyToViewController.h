#pragma once

#include "connect/AuditableRedis.h"
#include "connect/ConnectionStatus.h"
#include "connect/PasswordPrompt.h"
#include "model/Config.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace dravo {

class AlertPresenter;
class Keychain;
class RedisConnector;

// The title of the copy sheet's target: "Untitled" for an empty name, the
// first 50 characters and "…" for a longer one.
QString copyTargetDisplayName(const QString& name);

// Copies keys from the window's connection to one database of another saved
// connection, one key at a time: PTTL and DUMP on the source, RESTORE with
// the same time to live on the target (REPLACE when chosen). A key missing on
// the source is skipped and counted; a failed key asks whether to go on.
// The sheet opens its own connection to the target and closes it with itself.
// Closed while copying (Escape, or with its window), the copy stops after the
// key on its way: once that key's outcome is read, the source's window is
// told what was copied, what was refused and why, and what was not tried.
class CopyToViewController : public QDialog {
    Q_OBJECT
public:
    CopyToViewController(ConfigPtr target, QList<QByteArray> keys, std::shared_ptr<AuditableRedis> source,
                         AlertPresenter& alerts, Keychain& keychain, QWidget* parent = nullptr);
    ~CopyToViewController() override;

    // How a connector's password question is shown (a dialog in the program).
    using PromptPresenter = std::function<void(QWidget* sheet, std::shared_ptr<PasswordPrompt> prompt)>;
    static void setPromptPresenter(PromptPresenter presenter);

    qint64 passedCount() const;
    qint64 failedCount() const;
    qint64 skippedCount() const;
    QLabel* statusLabel() const { return statusLabel_; }
    QComboBox* dbSelectorButton() const { return dbSelectorButton_; }
    QCheckBox* overwriteButton() const { return overwriteButton_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* abortButton() const { return abortButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    bool finished() const { return finished_; }

    void startButtonClick();
    void cancelButtonClick();

signals:
    // "Done." or "Aborted." (or a stop on a failure): for tests.
    void copyEnded();

private:
    class ConnectorForwarder;
    struct Run;
    void start();
    void connected(std::shared_ptr<AuditableRedis> target);
    void statusChanged(const ConnectionStatus& status);
    void copyNextKey();
    static void copyNext(const std::shared_ptr<Run>& run);
    void keyFailed(const QByteArray& name, const vantor::Error& error);
    void finish(bool aborted);
    void stop(const QString& text);
    void showCounts();
    // The sheet closed (or is going): a copy with nothing on its way ends now.
    void sheetWent();

    ConfigPtr config_;
    // What the copy holds; it outlives the sheet while a key is on its way.
    std::shared_ptr<Run> run_;
    AlertPresenter& alerts_;
    Keychain& keychain_;
    std::shared_ptr<ConnectorForwarder> forwarder_;
    bool overwrite_ = false;
    bool aborted_ = false;
    bool finished_ = false;

    QLabel* label_;
    QLabel* statusLabel_;
    QLabel* passedLabel_;
    QLabel* failedLabel_;
    QLabel* skippedLabel_;
    QComboBox* dbSelectorButton_;
    QCheckBox* overwriteButton_;
    QPushButton* startButton_;
    QPushButton* abortButton_;
    QPushButton* closeButton_;
};

} // namespace dravo
