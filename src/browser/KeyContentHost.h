#pragma once

#include "connect/AuditableRedis.h"
#include "model/RedisKeyType.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dravo {

// One open key: what a value view needs to load and show it.
struct KeyContentContext {
    std::shared_ptr<AuditableRedis> redis;
    QByteArray name;
    std::optional<RedisKeyType> type;
    QString configId;
    qint64 db = 0;
};

// The content area to the right of the key list. The window gives the key
// list one; value views and the console plug in behind it.
class KeyContentHost {
public:
    virtual ~KeyContentHost() = default;
    // Whether the area holds any controller now (nothing opens otherwise).
    virtual bool hasContent() const = 0;
    virtual void showEmptyStatus() = 0;
    virtual void showKeyContent(const KeyContentContext& context) = 0;
    virtual void showQueryConsole() = 0;
    // The key shown now, if the area shows a key.
    virtual std::optional<KeyContentContext> currentKey() const = 0;
    // Whether the area shows the console.
    virtual bool showsQueryConsole() const { return false; }
    // Whether the key shown holds typing the user has not saved. Deleted
    // elsewhere, such a key stays shown until the user agrees to drop the
    // typing (its view asks).
    virtual bool holdsUnsavedTyping() const { return false; }
    // The same, typing whose save is on its way included: what a view the
    // server took away (a database the new connection could not select)
    // keeps the key shown for, since that save may yet be refused.
    virtual bool holdsTypingOrASave() const { return holdsUnsavedTyping(); }
    // Before another key, the console or another database takes the place
    // of a key that holds unsaved typing: asks whether to drop the typing.
    // `answered` gets true at once when there is none, else the user's
    // answer later (never, when the view that asks goes first).
    virtual void confirmDiscardingTyping(std::function<void(bool)> answered) { answered(true); }
    // The key shown is being left with nothing unsaved (another database
    // was chosen; its view stays until the server answers): the outcome of
    // a save on its way is told over the window, for the view may go first.
    virtual void tellSavesOverWindow() {}
    // Whether the key shown has a question open (this one or one of its
    // own): nothing replaces it meanwhile.
    virtual bool isAsking() const { return false; }
};

} // namespace dravo
