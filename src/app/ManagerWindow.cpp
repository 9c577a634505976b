/*
 * Wraps one content controller and its toolbar into a page and passes the host's questions on to
 * that content. Title setters signal changes, which the host turns into tab and window titles.
 * Opening another tab goes through the opener in the content's services, so the page builds no
 * windows itself.
 */
#include "app/ManagerWindow.h"

#include "app/ManagerTabHost.h"
#include "app/OpenAnything.h"
#include "app/TopLevelSplitViewController.h"
#include "app/WindowId.h"

#include <QVBoxLayout>

namespace dravo {

ManagerWindow::ManagerWindow(TopLevelSplitViewController* content, QWidget* parent)
    : QWidget(parent), windowId_(drawWindowId()), content_(content)
{
    setObjectName(QStringLiteral("managerWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content->toolbar());
        layout->addWidget(content, 1);
    }
}

ManagerWindow::~ManagerWindow()
{
    // The content goes first: its connector and toolbar delegate refer to it.
    delete content_.data();
}

// The tab widget keeps its pages inside a stacked widget of its own, so the host is several
// parents up, not the direct one.
ManagerTabHost* ManagerWindow::tabHost() const
{
    for (QObject* object = parent(); object; object = object->parent()) {
        if (auto* host = qobject_cast<ManagerTabHost*>(object))
            return host;
    }
    return nullptr;
}

void ManagerWindow::confirmClosing(std::function<void(bool)> answered)
{
    if (content_)
        content_->confirmClosing(std::move(answered));
    else
        answered(true);
}

bool ManagerWindow::holdsTypingOrASave() const
{
    return content_ && content_->holdsTypingOrASave();
}

void ManagerWindow::setTitle(const QString& title)
{
    // An unchanged title sends no signal, which spares the host a refresh of its tabs.
    if (title_ == title)
        return;
    title_ = title;
    emit titleChanged();
}

void ManagerWindow::setTabTitle(const QString& title)
{
    if (tabTitle_ == title)
        return;
    tabTitle_ = title;
    emit tabTitleChanged();
}

void ManagerWindow::newWindowForTab()
{
    if (!content_ || !content_->config())
        return;
    const auto& open = content_->services().openConnection;
    if (open)
        open(content_->config(), this, false);
}

void ManagerWindow::openAnything()
{
    // Qualified because the member of the same name hides the free function.
    dravo::openAnything(this);
}

} // namespace dravo
