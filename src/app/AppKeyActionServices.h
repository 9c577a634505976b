/*
 * Declares the implementation of the key-action interface that works with real windows and panels.
 * It adds no public operations beyond its constructor, so callers can work through
 * KeyActionServices alone, and it keeps only references to the services it needs.
 */
#pragma once

#include "browser/KeyActionServices.h"

namespace dravo {

// Forward declarations are enough here because the class holds references; the source file
// includes what it needs to use them.
class AlertPresenter;
class Confirmer;
class Keychain;
class ManagerWindowOpener;

// The key actions in the program: message-box questions, file panels, the
// key sheets of the dialogs layer and new connection windows or tabs.
class AppKeyActionServices : public KeyActionServices {
public:
    AppKeyActionServices(ManagerWindowOpener& opener, AlertPresenter& alerts, Keychain& keychain,
                         Confirmer& confirmer);

    // Returns the very presenter that presentWriteFailure uses, so alerts from callers and from
    // this class go the same way.
    AlertPresenter& alerts() override { return alerts_; }
    void presentWriteFailure(const vantor::Error& error, QWidget* window) override;
    bool confirmDeleteKeys(qint64 count, const QString& detail, QWidget* window) override;
    bool confirmLossyJsonExport(QWidget* window) override;
    // Both file choosers return nullopt when the user cancels, which callers must check before
    // using the path.
    std::optional<QString> chooseSaveFile(const QString& defaultName, QWidget* window) override;
    std::optional<QString> chooseOpenFile(QWidget* window) override;
    void presentCreateKey(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                          WeakKeyUIActionDelegate delegate, QWidget* window) override;
    void presentRenameKey(KeyContentContext context, WeakKeyUIActionDelegate delegate, QWidget* window) override;
    void presentDuplicateKey(KeyContentContext context, WeakKeyUIActionDelegate delegate, QWidget* window) override;
    void presentExpireKey(KeyContentContext context, std::optional<qint64> expiredAt, QWidget* window) override;
    void presentCopyTo(ConfigPtr target, QList<QByteArray> names, std::shared_ptr<AuditableRedis> source,
                       QWidget* window) override;
    void openConnectionWindow(ConfigPtr config, qint64 db, QByteArray key, QWidget* tabOf) override;

private:
    // None of these is owned, and references cannot be reseated, so the services stay the same for
    // the object's whole life.
    ManagerWindowOpener& opener_;
    AlertPresenter& alerts_;
    Keychain& keychain_;
    Confirmer& confirmer_;
};

} // namespace dravo
