#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"
#include "connect/WindowConnection.h"
#include "platform/NotificationCenter.h"
#include "values/KeyMetadataModel.h"
#include "values/KeyValueView.h"
#include "values/ValuePrompts.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QToolButton;

namespace dravo {

class KeyMenuItems;
class KeyMetadataModel;

// The content area for one open key: its name, a favourite toggle, the
// metadata bar and the value view chosen by the key's type. A missing type,
// or a view that finds another type, is asked of the server once (TYPE),
// then the view is built anew. "refreshKey" for the key rebuilds the view.
// Its settings menu holds the key menu's items for this key; a click on the
// time to live opens the expiry sheet.
class KeyContentView : public QWidget, public KeyUIActionDelegate {
    Q_OBJECT
public:
    KeyContentView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~KeyContentView() override;

    void setMetadataPlaceholder(const MetadataValue& placeholder);
    void showValueView();
    // A refresh or a type change from elsewhere: the value view is built
    // anew once no question of it is open, and only after the user agreed
    // to drop what they typed.
    void rebuildWhenFree();
    void redetectKeyType();
    void toggleFavorite();
    // Whether the value view holds typing the user has not saved, keys that
    // wait for the editor of a large value being prepared included.
    bool holdsUnsavedTyping() const
    {
        return valueView_ && (valueView_->hasUnsavedChanges() || valueView_->holdsTypingForEditor());
    }
    // Before something else takes this view's place: `answered` gets true
    // at once without unsaved typing (or keys waiting for an editor); with
    // some, the user is asked as a refresh asks ("Discard", "Cancel") and
    // the answer comes while the view lives.
    void confirmLeaving(std::function<void(bool)> answered);

    const KeyContentContext& context() const { return context_; }
    QWidget* valueView() const { return child_; }
    // The value view inside (the collection view beside its sidebar); none
    // for the unknown-type view.
    KeyValueView* keyValueView() const { return valueView_; }
    KeyMetadataModel* metadata() const { return metadata_; }
    QLabel* typingNotice() const { return typingNotice_; }
    bool isFavorite() const;
    QToolButton* settingsButton() const { return settingsButton_; }
    QToolButton* ttlButton() const { return ttlButton_; }
    KeyMenuItems& keyMenuItems() const { return *menuItems_; }
    // Opens the expiry sheet with the time to live the bar last read.
    void openExpireSheet();

    // The key menu's questions, answered for this one key.
    QWidget* getWindow() const override;
    std::optional<QString> getConfigId() const override;
    std::optional<qint64> getWindowId() const override { return std::nullopt; }
    std::optional<RedisKey> getCurrentKey() const override;
    QList<QByteArray> getSelectedKeyNames() const override;
    std::shared_ptr<AuditableRedis> getRedis() const override;
    std::optional<qint64> getDB() const override;

private:
    // Builds the value view; after the connection closed, once the window
    // has reconnected.
    void showValueViewOnOpenClient();
    void reloadMetadata();
    void applyDetectedType(RedisKeyType type, const QString& replyText);
    void followRename(const QByteArray& newName);
    void keyDeletedElsewhere();
    void updateFavoriteButton();
    void updateMetadata();

    KeyContentContext context_;
    ValuePrompts prompts_;
    QLabel* nameLabel_;
    QToolButton* favoriteButton_;
    QToolButton* settingsButton_;
    QMenu* settingsMenu_;
    KeyMenuItems* menuItems_;
    QToolButton* ttlButton_;
    QLabel* memoryLabel_;
    QLabel* encodingLabel_;
    // Says that keys typed for the value shown before were not applied to
    // the one built since.
    QLabel* typingNotice_;
    QWidget* childArea_;
    QWidget* child_ = nullptr;
    KeyValueView* valueView_ = nullptr;
    // A rebuild waits for an open question.
    bool rebuildPending_ = false;
    KeyMetadataModel* metadata_;
    bool wrongTypeHandlerCalled_ = false;
    // The window connection that gave this view its client, if any.
    QPointer<WindowConnection> connection_;
    // A rebuild waits for the window to connect again.
    bool waitingForConnection_ = false;
    ObserverHandle refreshObserver_;
    ObserverHandle favoriteObserver_;
    ObserverHandle renameObserver_;
    ObserverHandle deletionObserver_;
};

} // namespace dravo
