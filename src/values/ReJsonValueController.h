#pragma once

#include "browser/KeyContentHost.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace dravo {

// Reads and writes the whole document of a JSON-module key (JSON.GET,
// JSON.SET at "$"), pretty-printed off the main thread. A document that failed
// to load is not shown as empty and cannot be saved over. A save is one
// server-side step that writes only while the key still holds the document
// that was loaded (nothing, for a key that did not exist) and keeps its TTL;
// otherwise nothing is written: a vanished key is recreated only after the
// user agrees, any other change is reported (`conflict`) and written over
// only by overwrite(). Replies of an earlier request are dropped. QtCore
// only.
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
    // After `conflict`: writes the refused document over what the key holds
    // now, still only if it holds what the conflict found.
    bool overwrite();
    void dropConflict() { conflict_.reset(); }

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
    // A save found the key changed since it was loaded (another document:
    // "json", or now a key of `type`) and wrote nothing.
    void conflict(const QString& type);

private:
    // The key's type as the save script names it ("none", "json", …) and,
    // for a document, the SHA-1 of JSON.GET's reply in hex.
    struct Expected {
        QByteArray type;
        QByteArray digest;
    };
    void sendSet(const QString& text, const Expected& expected);
    void setState(State state);

    KeyContentContext context_;
    State state_ = State::idle;
    std::optional<QString> text_;
    bool exists_ = false;
    Expected loaded_;
    struct Conflict {
        QString text;
        Expected found;
    };
    std::optional<Conflict> conflict_;
    QString loadError_;
    quint64 request_ = 0;
};

} // namespace dravo
