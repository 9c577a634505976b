#pragma once

#include "browser/KeyContentHost.h"
#include "platform/NotificationCenter.h"
#include "values/KeyMetadataModel.h"
#include "values/ValuePrompts.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace dravo {

class KeyMetadataModel;

// The content area for one open key: its name, a favourite toggle, the
// metadata bar and the value view chosen by the key's type. A missing type,
// or a view that finds another type, is asked of the server once (TYPE),
// then the view is built anew. "refreshKey" for the key rebuilds the view.
class KeyContentView : public QWidget {
    Q_OBJECT
public:
    KeyContentView(KeyContentContext context, ValuePrompts prompts, QWidget* parent = nullptr);
    ~KeyContentView() override;

    void setMetadataPlaceholder(const MetadataValue& placeholder);
    void showValueView();
    void redetectKeyType();
    void toggleFavorite();

    const KeyContentContext& context() const { return context_; }
    QWidget* valueView() const { return child_; }
    KeyMetadataModel* metadata() const { return metadata_; }
    bool isFavorite() const;

private:
    void applyDetectedType(RedisKeyType type, const QString& replyText);
    void updateFavoriteButton();
    void updateMetadata();

    KeyContentContext context_;
    ValuePrompts prompts_;
    QLabel* nameLabel_;
    QToolButton* favoriteButton_;
    QLabel* ttlLabel_;
    QLabel* memoryLabel_;
    QLabel* encodingLabel_;
    QWidget* childArea_;
    QWidget* child_ = nullptr;
    KeyMetadataModel* metadata_;
    bool wrongTypeHandlerCalled_ = false;
    ObserverHandle refreshObserver_;
    ObserverHandle favoriteObserver_;
    ObserverHandle renameObserver_;
};

} // namespace dravo
