#pragma once

#include <QMainWindow>

#include <functional>

class QTabWidget;

namespace dravo {

class ManagerWindow;
class SettingsStore;

// A top-level window that shows manager windows as tabs (the tab bar hides
// while there is one). Its title is the current page's window title. Closing
// a tab, or the whole window, closes its pages one by one; closing the last
// visible window of the program brings back a connection window.
class ManagerTabHost : public QMainWindow {
    Q_OBJECT
public:
    // `lastWindowClosed` makes a connection window; it runs when a page closes
    // while no other window of the program is visible.
    ManagerTabHost(SettingsStore& settings, std::function<void()> lastWindowClosed, QWidget* parent = nullptr);
    ~ManagerTabHost() override;

    QTabWidget* tabWidget() const { return tabs_; }
    int pageCount() const;
    ManagerWindow* page(int index) const;
    ManagerWindow* currentPage() const;

    // Adds a page right after `after` (a page of this host), else at the end,
    // and makes it current.
    void addPage(ManagerWindow* page, ManagerWindow* after = nullptr);
    // Closes the page as the user does (its tab's close button, Ctrl+W):
    // unsaved typing is asked about as leaving its key asks, and a save on
    // its way is waited for (ManagerWindow::confirmClosing); then the close
    // handling runs and the page goes. An empty host closes.
    void closePage(ManagerWindow* page);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void updateTitles();
    void pageWillClose(ManagerWindow* page);
    // Removes the page at once (the close handling runs).
    void removePage(ManagerWindow* page);
    // Asks each page from `index` on in turn; `done` gets false at the
    // first that stays, true once all agreed.
    void confirmPages(int index, std::function<void(bool)> done);

    SettingsStore& settings_;
    std::function<void()> lastWindowClosed_;
    QTabWidget* tabs_;
    // Every page agreed to close: the next close event closes them.
    bool closeAgreed_ = false;
};

} // namespace dravo
