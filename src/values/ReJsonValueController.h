#pragma once

#include "browser/KeyContentHost.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace dravo {

// Reads and writes the whole document of a JSON-module key (JSON.GET,
// JSON.SET at "$"), pretty-printed off the main thread. A document that failed
// to load is not shown as empty and cannot be saved over; a save never
// recreates a vanished key, nor overwrites one that appeared meanwhile,
// without asking. Replies of an earlier request are dropped. QtCore only.
class ReJsonValueController : public QObject {
    Q_OBJECT
public:
    enum class State { idle, loading, loaded, failed, saving };

    explicit ReJsonValueController(KeyContentContext context, QObject* parent = nullptr);

    // Asked when a save finds the key gone; the answer (true recreates it)
    // comes later through the callback.
    std::function<void(std::function<void(bool)> answer)> confirmRecreate;
    std::function<void()> wrongTypeCallback;

    void load();
    // The key was renamed: later reads and writes use the new name.
    void followRename(const QByteArray& newName) { context_.name = newName; }
    bool save(const QString& text);

    State state() const { return state_; }
    bool busy() const { return state_ == State::loading || state_ == State::saving; }
    // The pretty-printed document; none before a successful load.
    const std::optional<QString>& text() const { return text_; }
    bool keyExists() const { return exists_; }
    const QString& loadError() const { return loadError_; }

signals:
    void stateChanged();
    void documentLoaded();
    void saveFailed(const QString& title, const QString& text);

private:
    void sendSet(const QString& text, bool keyExisted);
    void setState(State state);

    KeyContentContext context_;
    State state_ = State::idle;
    std::optional<QString> text_;
    bool exists_ = false;
    QString loadError_;
    quint64 request_ = 0;
};

} // namespace dravo
