/*
 * Builds the sidebar's column of buttons and passes each click on; it keeps no connection data
 * itself. New connections and groups go to the FavoriteViewController in the same splitter,
 * imports go to ConnectionImports, and the two links open web pages. The import menu's actions
 * carry integer tags that a single handler turns into calls. `imports` may be null: the import
 * button is then left out and the links go straight to the desktop's browser.
 */
#include "connections/ConnectionSidebarViewController.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "connections/ConnectionImports.h"
#include "connections/FavoriteViewController.h"

namespace dravo {

ConnectionSidebarViewController::ConnectionSidebarViewController(const QString& buildVersion,
                                                                 ConnectionImports* imports, QWidget* parent)
    : QWidget(parent), imports_(imports), importMenu_(new QMenu(this)) {
    setObjectName(QStringLiteral("connectionSidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Dravo"), this);
    QFont font = title->font();
    // The title is scaled from the default font, so 10 points become 16.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(12);

    auto* addFavorite = new QPushButton(tr("New Connection"), this);
    addFavorite->setObjectName(QStringLiteral("addFavoriteButton"));
    auto* addGroup = new QPushButton(tr("New Group"), this);
    addGroup->setObjectName(QStringLiteral("addGroupButton"));
    layout->addWidget(addFavorite);
    layout->addWidget(addGroup);

    importMenu_->setObjectName(QStringLiteral("importMenu"));
    // The tag is stored in the action because the titles are translated and cannot identify an
    // item. handleImportMenuItemSelected reads it back.
    auto addItem = [this](const QString& title, int tag) {
        QAction* item = importMenu_->addAction(title);
        item->setData(tag);
    };
    // importFromURL, importFromFile and importFromCloudProvider are tags here; the
    // ConnectionImports methods called for them partly share these names.
    addItem(tr("Import from URL..."), importFromURL);
    addItem(tr("Import from File..."), importFromFile);
    importMenu_->addSeparator();
    addItem(tr("Import from Cloud Provider..."), importFromCloudProvider);
    // The menu's own signal covers all its actions, so a new item needs a tag and a case in the
    // handler but no further connection.
    connect(importMenu_, &QMenu::triggered, this, &ConnectionSidebarViewController::handleImportMenuItemSelected);
    // The menu is built in any case, but without imports there is no button to open it.
    if (imports_) {
        importButton_ = new QPushButton(tr("Import"), this);
        importButton_->setObjectName(QStringLiteral("importButton"));
        layout->addWidget(importButton_);
        connect(importButton_, &QPushButton::clicked, this, &ConnectionSidebarViewController::importButtonClick);
    }
    // Takes up the spare height, which keeps the build label and the links at the bottom.
    layout->addStretch(1);

    buildVersionLabel_ = new QLabel(tr("Build %1").arg(buildVersion), this);
    buildVersionLabel_->setObjectName(QStringLiteral("buildVersionLabel"));
    buildVersionLabel_->setAlignment(Qt::AlignCenter);
    buildVersionLabel_->setEnabled(false);
    // Without a version the text would be a bare "Build", so the label is hidden.
    buildVersionLabel_->setVisible(!buildVersion.isEmpty());
    layout->addWidget(buildVersionLabel_);

    auto* links = new QHBoxLayout;
    auto* social = new QPushButton(tr("News"), this);
    social->setObjectName(QStringLiteral("twitterButton"));
    social->setFlat(true);
    social->setToolTip(socialPageAddress.toString());
    auto* github = new QPushButton(tr("Issues"), this);
    github->setObjectName(QStringLiteral("githubButton"));
    github->setFlat(true);
    github->setToolTip(issueTrackerAddress.toString());
    links->addWidget(social);
    links->addWidget(github);
    layout->addLayout(links);

    connect(addFavorite, &QPushButton::clicked, this,
            &ConnectionSidebarViewController::addFavoriteButtonClick);
    connect(addGroup, &QPushButton::clicked, this, &ConnectionSidebarViewController::addGroupButtonClick);
    connect(social, &QPushButton::clicked, this, &ConnectionSidebarViewController::twitterClick);
    connect(github, &QPushButton::clicked, this, &ConnectionSidebarViewController::githubClick);
}

// Looks the list up at each click instead of storing it. This works only while the sidebar sits
// directly in a QSplitter whose last pane is the list: with two panes that is index 1. Any other
// arrangement gives null, and the callers then do nothing.
FavoriteViewController* ConnectionSidebarViewController::favoriteViewController() const {
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    if (!splitter || splitter->count() == 0) return nullptr;
    return qobject_cast<FavoriteViewController*>(splitter->widget(splitter->count() - 1));
}

void ConnectionSidebarViewController::addFavoriteButtonClick() {
    if (FavoriteViewController* list = favoriteViewController()) list->newServer(this);
}

void ConnectionSidebarViewController::addGroupButtonClick() {
    if (FavoriteViewController* list = favoriteViewController())
        list->showGroupEditor(FavoriteRow{0, -1}, true, this);
}

void ConnectionSidebarViewController::importButtonClick() {
    if (!importButton_) return;
    // popup expects screen coordinates, so the point is mapped from the button: at a height of 30
    // the menu opens at (6, 35) from its top left corner, just below it. The call returns at once,
    // and the choice arrives through the triggered signal.
    importMenu_->popup(importButton_->mapToGlobal(QPoint(6, importButton_->height() + 5)));
}

// Hands the sidebar to each import as the widget to show its dialogs or failures over. A tag
// without a case is ignored.
void ConnectionSidebarViewController::handleImportMenuItemSelected(QAction* item) {
    if (!item || !imports_) return;
    switch (item->data().toInt()) {
        case importFromURL:
            imports_->importFromURL(this);
            break;
        case importFromFile:
            imports_->importFromFile(this);
            break;
        case importFromCloudProvider:
            imports_->startProviderImport(this);
            break;
        default:
            break;
    }
}

// Goes through ConnectionImports when it is there, so that a link opener given in its services is
// used; QDesktopServices is the fallback.
void ConnectionSidebarViewController::twitterClick() {
    if (imports_)
        imports_->openLink(socialPageAddress);
    else
        QDesktopServices::openUrl(socialPageAddress);
}

// Chooses between the two ways of opening a link just as twitterClick does; keep them alike.
void ConnectionSidebarViewController::githubClick() {
    if (imports_)
        imports_->openLink(issueTrackerAddress);
    else
        QDesktopServices::openUrl(issueTrackerAddress);
}

}  // namespace dravo
