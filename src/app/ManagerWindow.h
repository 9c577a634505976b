#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace dravo {

class ManagerTabHost;
class TopLevelSplitViewController;

// One manager window: the key browser or the server information of one
// connection, shown as a tab page of a ManagerTabHost. Each page has its own
// window id, toolbar, title, history and connection. The window title is
// what the host shows while the page is current; the tab title is what its
// tab shows (the last opened key).
class ManagerWindow : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the content and places its toolbar above it.
    explicit ManagerWindow(TopLevelSplitViewController* content, QWidget* parent = nullptr);
    ~ManagerWindow() override;

    // Drawn once, before the page is set up; tells windows apart in
    // notifications ("windowId"). Two pages may rarely share one.
    qint64 windowId() const { return windowId_; }
    TopLevelSplitViewController* contentViewController() const { return content_; }
    // The host that shows this page, or null.
    ManagerTabHost* tabHost() const;

    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    const QString& tabTitle() const { return tabTitle_; }
    void setTabTitle(const QString& title);

    // A key-browser tab of this page's connection, placed after this one.
    // Does nothing before the page connected.
    void newWindowForTab();
    // The quick-open window over this page's key list; nothing for a page
    // without one (server information).
    void openAnything();

    // Before the page closes: `answered` gets whether it may (see
    // TopLevelSplitViewController::confirmClosing).
    void confirmClosing(std::function<void(bool)> answered);
    bool holdsTypingOrASave() const;

signals:
    void titleChanged();
    void tabTitleChanged();

private:
    const qint64 windowId_;
    QPointer<TopLevelSplitViewController> content_;
    QString title_;
    QString tabTitle_;
};

} // namespace dravo
