/*
 * Shows command documentation in a text browser and decides what a followed link does. Words come
 * in through showDocumentation, which looks up their page, and clicks through followLink, which
 * asks decideNavigation; both end in showPage when there is an entry to show. Links meant for
 * outside go to a replaceable URL opener.
 */
#include "query/QueryDocumentationViewController.h"

#include <QDesktopServices>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace dravo {

QueryDocumentationViewController::QueryDocumentationViewController(QWidget* parent, QString resourcePath)
    : QWidget(parent), documentation_(std::move(resourcePath)), urlOpener_([](const QUrl& url) {
          QDesktopServices::openUrl(url);
      })
{
    webView_ = new QTextBrowser(this);
    webView_->setObjectName(QStringLiteral("webView"));
    // Every link is decided here; the browser never navigates by itself.
    webView_->setOpenLinks(false);
    webView_->setOpenExternalLinks(false);
    webView_->setFrameShape(QFrame::NoFrame);
    connect(webView_, &QTextBrowser::anchorClicked, this, &QueryDocumentationViewController::followLink);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
}

void QueryDocumentationViewController::showDocumentation(const QStringList& words)
{
    if (const auto page = documentation_.lookup(words))
        showPage(*page);
}

void QueryDocumentationViewController::followLink(const QUrl& url)
{
    const DocumentationNavigation decision = decideNavigation(url, documentation_);
    switch (decision.kind) {
    case DocumentationNavigation::Kind::showEntry:
        showPage(decision.page);
        break;
    case DocumentationNavigation::Kind::openExternally:
        // An empty opener may have been set; the click then does nothing.
        if (urlOpener_)
            urlOpener_(decision.url);
        break;
    // Even an allowed link loads nothing, as the browser's own navigation is off.
    case DocumentationNavigation::Kind::allow:
    case DocumentationNavigation::Kind::cancel:
        break;
    }
}

void QueryDocumentationViewController::showPage(const QString& fragment)
{
    currentFragment_ = fragment;
    // Lightness runs from 0 to 255: a window colour of 40 gives the dark page, 240 the light one.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    webView_->setHtml(documentationPage(fragment, dark));
}

} // namespace dravo
