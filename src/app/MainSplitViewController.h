#pragma once

#include "app/TopLevelSplitViewController.h"

#include <memory>

namespace dravo {

class ContainerViewController;
class KeyContentHost;
class KeyListPane;

// The key-browser window's content: the key list on the left and the content
// area on the right, which shows the empty state, a key's value or the console.
class MainSplitViewController : public TopLevelSplitViewController {
    Q_OBJECT
public:
    MainSplitViewController(ManagerServices services, std::unique_ptr<KeyListPane> keyList,
                            QWidget* parent = nullptr);
    ~MainSplitViewController() override;

    KeyListPane* keyListViewController() const { return keyList_.get(); }
    ContainerViewController* contentContainer() const { return container_; }
    KeyContentHost* contentHost() const;

    // Selects the key list's console row.
    void goToCommandQuery();

    void navigateToHistoryItem(const std::any& item) override;
    void redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config) override;
    // The key shown asks about unsaved typing as leaving it asks, and a
    // save on its way is waited for (KeyContentView::confirmClosing).
    void confirmClosing(std::function<void(bool)> answered) override;
    bool holdsTypingOrASave() const override;

protected:
    QSplitter* innerSplitView() const override;

private:
    class ContentArea;

    std::unique_ptr<KeyListPane> keyList_;
    ContainerViewController* container_;
    std::unique_ptr<ContentArea> contentHost_;
};

} // namespace dravo
