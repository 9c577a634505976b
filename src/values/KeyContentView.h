#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"
#include "connect/WindowConnection.h"
#include "platform/NotificationCenter.h"
#include "runtime/Error.h"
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
// a view that meets WRONGTYPE, or a type read elsewhere ("keyTypeChanged")
// that differs from the view's, has the type read again (TYPE, one at a
// time); a new type rebuilds the view (asking first about unsaved typing),
// reads the metadata bar again and tells the key list. "refreshKey" for the
// key rebuilds the view; a view built anew while the focus was in the value
// area takes it. A collection view's own refresh reads the bar again. Its
// settings menu holds the key menu's items for
// this key; a click on the time to live opens the expiry sheet. Its client
// is bound to the key's database (DatabaseBoundRedis): what the view, its
// menu and its sheets send runs there or is not sent.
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
    // Reads the key's type (TYPE) unless a read is on its way; a type that
    // differs from the view's builds the view anew for it.
    void redetectKeyType();
    void toggleFavorite();
    // Whether the value view holds typing the user has not saved, keys that
    // wait for the editor of a large value being prepared included and
    // typing whose save is on its way left out (that save goes on); none
    // once the user agreed to drop it.
    bool holdsUnsavedTyping() const
    {
        return !typingDropped_ && valueView_ &&
               (valueView_->hasTypingNotOnItsWay() || valueView_->holdsTypingForEditor());
    }
    // The same, typing whose save is on its way included.
    bool holdsTypingOrASave() const
    {
        return !typingDropped_ && valueView_ &&
               (valueView_->hasUnsavedChanges() || valueView_->holdsTypingForEditor());
    }
    // Before something else takes this view's place: `answered` gets true
    // at once without unsaved typing (or keys waiting for an editor); with
    // some, the user is asked as a refresh asks ("Discard", "Cancel") and
    // the answer comes while the view lives. After Discard the value area
    // takes no Save (nor any typing) until it is built anew: what takes its
    // place may come later (another database, once the server answers).
    void confirmLeaving(std::function<void(bool)> answered);
    // Before the window (or its tab) closes: unsaved typing is asked about
    // as confirmLeaving asks; a save on its way is waited for (the value
    // area takes no typing meanwhile), and `answered` gets true once it was
    // made, false when it was refused (the view says why and stays). False
    // at once while a question of the view is open.
    void confirmClosing(std::function<void(bool)> answered);
    // Before the view is left (or may be): a save on its way is told over
    // the window, saved or not.
    void tellSavesOverWindow();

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
    // The value view's saves answered: a leaving question that said a save
    // is on its way is asked anew.
    void watchSaves(KeyValueView* view);
    void saveWasAnswered();
    // The leaving question's text (it says so when a save is on its way).
    QString leavingQuestion() const;
    // Builds the value view; after the connection closed, once the window
    // has reconnected.
    void showValueViewOnOpenClient();
    void reloadMetadata();
    void applyDetectedType(RedisKeyType type, const QString& replyText);
    void typeReadFailed(const vantor::Error& error);
    // Another part (the key list, another window) read the key's type.
    void typeReadElsewhere(const Notification& n);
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
    // The user agreed to drop the typing shown (Discard): the value area is
    // disabled until the view is built anew.
    bool typingDropped_ = false;
    // The owner of the question confirmLeaving asks while it is open, and
    // its caller's answer while the question says a save is on its way.
    QPointer<QWidget> leavingQuestion_;
    std::function<void(bool)> leavingAnswer_;
    // The window waits for a save on its way to close (confirmClosing).
    std::function<void(bool)> closingAnswer_;
    // The type the value view shown was built for.
    std::optional<RedisKeyType> shownType_;
    KeyMetadataModel* metadata_;
    // A TYPE of this view is on its way; replies of an earlier one (sent on
    // a connection since closed) are dropped.
    bool typeInFlight_ = false;
    // The view shown met WRONGTYPE since the last type was read.
    bool wrongTypeMet_ = false;
    quint64 typeRequest_ = 0;
    // The type read for the key, which the next view built takes (the view
    // shown keeps the type it was built for until then).
    std::optional<RedisKeyType> typeChangedTo_;
    // TYPE named the view's own type again after WRONGTYPE, this many times
    // in a row: a view that keeps meeting WRONGTYPE for the type the server
    // names is not rebuilt for ever.
    int sameTypeRebuilds_ = 0;
    // The window connection that gave this view its client, if any.
    QPointer<WindowConnection> connection_;
    // A rebuild waits for the window to connect again.
    bool waitingForConnection_ = false;
    ObserverHandle refreshObserver_;
    ObserverHandle favoriteObserver_;
    ObserverHandle renameObserver_;
    ObserverHandle deletionObserver_;
    ObserverHandle typeObserver_;
};

} // namespace dravo
