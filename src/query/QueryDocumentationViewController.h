#pragma once

#include "query/CommandDocumentation.h"

#include <QWidget>

#include <functional>

class QTextBrowser;

namespace dravo {

// The console's side pane: the documentation page of the command the user
// works on. Links to other command pages open here; other links go to the
// desktop's URL opener.
class QueryDocumentationViewController : public QWidget {
    Q_OBJECT
public:
    explicit QueryDocumentationViewController(QWidget* parent = nullptr,
                                              QString resourcePath = CommandDocumentation::defaultPath);

    // The words of a command line, its name first. No words, or no entry:
    // the page stays as it is.
    void showDocumentation(const QStringList& words);
    // Decides a link the user followed.
    void followLink(const QUrl& url);

    QTextBrowser* webView() const { return webView_; }
    CommandDocumentation& documentation() { return documentation_; }
    // The desktop's URL opener by default; tests put their own.
    void setUrlOpener(std::function<void(const QUrl&)> opener) { urlOpener_ = std::move(opener); }
    // The fragment shown last, empty before the first page.
    const QString& currentFragment() const { return currentFragment_; }

private:
    void showPage(const QString& fragment);

    QTextBrowser* webView_ = nullptr;
    CommandDocumentation documentation_;
    std::function<void(const QUrl&)> urlOpener_;
    QString currentFragment_;
};

} // namespace dravo
