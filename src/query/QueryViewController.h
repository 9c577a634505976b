#pragma once

#include "query/QueryExecution.h"

#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <memory>
#include <optional>

namespace dravo {

class AuditableRedis;
class QueryDocumentationViewController;
class QueryInputViewController;
class QueryOutputViewController;

// What the console asks of the key list of its window.
class RatingManager;

class QueryViewControllerDelegate {
public:
    virtual ~QueryViewControllerDelegate() = default;
    // The console's lone SELECT: make that database the current one.
    virtual void selectDB(qint64 db) = 0;
    // These commands succeeded (each its words, the name first).
    virtual void syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands) = 0;
    // Key names for completing a command's key argument, written as the
    // console reads them back (consoleArgument).
    virtual QStringList keyNamesForCompletion(const QString& text) = 0;
};

// The inner split of the console: input above output; carries the export.
class QueryMainSplitViewController : public QSplitter {
    Q_OBJECT
public:
    explicit QueryMainSplitViewController(QWidget* parent = nullptr);
    QueryInputViewController* input() const { return input_; }
    QueryOutputViewController* output() const { return output_; }
    // Saves the last single reply to a file the user picks; nothing when the
    // last run gave none.
    void exportCommandResults();

private:
    QueryInputViewController* input_;
    QueryOutputViewController* output_;
};

// The console pane a connection window shows for the key list's command row:
// input and output on the left, the current command's documentation on the
// right. The splitters keep their places.
class QueryViewController : public QSplitter {
    Q_OBJECT
public:
    explicit QueryViewController(QWidget* parent = nullptr);

    void setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId);
    // Not owned; cleared when the delegate says so.
    void setDelegate(QueryViewControllerDelegate* delegate) { delegate_ = delegate; }
    // The review-request counter that a run of commands counts towards: the
    // program's unless set (tests give one of their own); it must outlive
    // the console.
    RatingManager* reviewCounter = nullptr;
    QueryViewControllerDelegate* delegate() const { return delegate_; }

    QueryMainSplitViewController* mainSplit() const { return mainSplit_; }
    QueryInputViewController* input() const;
    QueryOutputViewController* output() const;
    QueryDocumentationViewController* documentation() const { return documentation_; }

    // The console that a window shows (the visible one), or null: the target
    // of the window's console commands.
    static QueryViewController* shownIn(const QWidget* window);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QueryMainSplitViewController* mainSplit_;
    QueryDocumentationViewController* documentation_;
    QueryViewControllerDelegate* delegate_ = nullptr;
};

// Keeps a splitter's state in the settings store under a name.
void autosaveSplitter(QSplitter* splitter, const QString& name);

} // namespace dravo
