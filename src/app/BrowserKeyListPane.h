#pragma once

#include "app/KeyListPane.h"
#include "browser/KeyContentHost.h"
#include "browser/KeyListViewController.h"

#include <QPointer>

namespace dravo {

class AlertPresenter;

// The key browser's list as the left pane of a key-browser window. It sits
// between the list and the window's content area, so every key or console
// that the list opens is also reported as a navigation step.
class BrowserKeyListPane : public KeyListPane, private KeyContentHost {
public:
    explicit BrowserKeyListPane(AlertPresenter& alerts);
    ~BrowserKeyListPane() override;

    KeyListViewController* view() const { return view_; }

    QWidget* widget() override;
    void setNavigationHandler(RecordNavigation handler) override { navigate_ = std::move(handler); }
    void setContentHost(KeyContentHost* host) override { contentHost_ = host; }
    void setReconnectHandler(std::function<bool()> hasProblem, std::function<void()> reconnect) override;
    void setInitDB(std::optional<qint64> db) override;
    void setInitKey(std::optional<QByteArray> key) override;
    void setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId) override;
    bool selectItem(const std::any& item) override;
    bool selectCommandRow() override;

private:
    // KeyContentHost, forwarded to the window's content area.
    bool hasContent() const override { return contentHost_ && contentHost_->hasContent(); }
    bool holdsUnsavedTyping() const override { return contentHost_ && contentHost_->holdsUnsavedTyping(); }
    bool holdsTypingOrASave() const override { return contentHost_ && contentHost_->holdsTypingOrASave(); }
    bool showsQueryConsole() const override { return contentHost_ && contentHost_->showsQueryConsole(); }
    void confirmDiscardingTyping(std::function<void(bool)> answered) override
    {
        if (contentHost_)
            contentHost_->confirmDiscardingTyping(std::move(answered));
        else
            answered(true);
    }
    void tellSavesOverWindow() override
    {
        if (contentHost_)
            contentHost_->tellSavesOverWindow();
    }
    bool isAsking() const override { return contentHost_ && contentHost_->isAsking(); }
    void showEmptyStatus() override;
    void showKeyContent(const KeyContentContext& context) override;
    void showQueryConsole() override;
    std::optional<KeyContentContext> currentKey() const override;

    void reportSelection(const QString& title);

    QPointer<KeyListViewController> view_;
    KeyContentHost* contentHost_ = nullptr;
    RecordNavigation navigate_;
    std::function<void()> reconnect_;
};

} // namespace dravo
