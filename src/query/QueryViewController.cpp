// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/QueryViewController.h"

#include "model/RatingManager.h"
#include "platform/SettingsStore.h"
#include "query/QueryDocumentationViewController.h"
#include "query/QueryInputViewController.h"
#include "query/QueryOutputViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QTimer>

namespace dravo {

// Takes whatever state was stored under the name and from then on writes it back on each
// splitterMoved. Call it last, once the panes are added and given their first sizes: a stored
// state then replaces those sizes, whereas a later setSizes would undo the restore.
void autosaveSplitter(QSplitter* splitter, const QString& name)
{
    splitter->setObjectName(name);
    const QString key = QStringLiteral("splitView/") + name;
    const QByteArray state = SettingsStore::standard().value(key).toByteArray();
    if (!state.isEmpty())
        splitter->restoreState(state);
    // The splitter is also the connection's context object, so the lambda and its raw pointer go
    // when the splitter does.
    QObject::connect(splitter, &QSplitter::splitterMoved, splitter,
                     [splitter, key] { SettingsStore::standard().setValue(key, splitter->saveState()); });
}

QueryMainSplitViewController::QueryMainSplitViewController(QWidget* parent)
    : QSplitter(Qt::Vertical, parent), input_(new QueryInputViewController(this)),
      output_(new QueryOutputViewController(this))
{
    addWidget(input_);
    addWidget(output_);
    setChildrenCollapsible(false);
    // QSplitter treats these as weights over the height it really has: 200 and 300 give the input
    // two fifths and the output three fifths.
    setSizes({200, 300});
    autosaveSplitter(this, QStringLiteral("QueryMainSplitViewCode"));
}

void QueryMainSplitViewController::exportCommandResults()
{
    output_->exportResponse();
}

QueryViewController::QueryViewController(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), mainSplit_(new QueryMainSplitViewController(this)),
      documentation_(new QueryDocumentationViewController(this))
{
    addWidget(mainSplit_);
    addWidget(documentation_);
    setStretchFactor(0, 1);
    setSizes({600, 260});
    autosaveSplitter(this, QStringLiteral("CommandQuerySplitViewCode"));
    // Replaces the object name that autosaveSplitter has just set. The settings key was built
    // before this, so saving goes on under CommandQuerySplitViewCode.
    setObjectName(QStringLiteral("queryConsole"));

    // The lambdas below are handed to the input pane, so they hold a guarded pointer and test it
    // on each call instead of capturing this.
    QPointer<QueryViewController> self(this);
    QueryInputViewController* in = input();
    in->setSwitchDB([self](qint64 db) {
        if (!self)
            return;
        // The switch is no reply of the server: the pane shows none, and
        // no longer the previous run's.
        self->output()->clearOutput();
        if (self->delegate_)
            self->delegate_->selectDB(db);
    });
    // The reply is shown whatever its kind; the steps after it need a successful run. If two of
    // three commands succeed, the delegate gets those two in their order. If none does, the
    // delegate isn't called, but the run still counts as a review event.
    in->setResponseCallback([self](const QueryResponse& response) {
        if (!self)
            return;
        self->output()->showResponse(response);
        if (response.kind != QueryResponse::Kind::success)
            return;
        // The commands ran (each with its own reply, errors included).
        RatingManager& rating = self->reviewCounter ? *self->reviewCounter : RatingManager::shared();
        rating.addEvent(ReviewEvent::moderate);
        rating.checkReviewRequest();
        std::vector<QList<QByteArray>> succeeded;
        for (const QueryCommandResult& result : response.results)
            if (result.succeeded())
                succeeded.push_back(result.words);
        if (!succeeded.empty() && self->delegate_)
            self->delegate_->syncWithExecutedCommands(succeeded);
    });
    in->setCommandCallback([self](const QStringList& words) {
        if (self)
            self->documentation_->showDocumentation(words);
    });
    in->setSearchKey([self](const QString& text) {
        return self && self->delegate_ ? self->delegate_->keyNamesForCompletion(text) : QStringList();
    });
}

// The window itself is tested first because findChildren looks only at descendants. isVisible is
// false for a console inside a hidden ancestor, so such a console is passed over.
QueryViewController* QueryViewController::shownIn(const QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* self = qobject_cast<QueryViewController*>(const_cast<QWidget*>(window)); self && self->isVisible())
        return self;
    for (QueryViewController* console : window->findChildren<QueryViewController*>())
        if (console->isVisible())
            return console;
    return nullptr;
}

QueryInputViewController* QueryViewController::input() const { return mainSplit_->input(); }
QueryOutputViewController* QueryViewController::output() const { return mainSplit_->output(); }

void QueryViewController::setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId)
{
    input()->setRedis(std::move(redis));
    input()->setConfigId(configId);
}

void QueryViewController::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    // Typing goes to the console at once.
    QPointer<QueryViewController> self(this);
    // The zero timer puts the focus change off until control is back in the event loop, after the
    // current show handling.
    QTimer::singleShot(0, this, [self] {
        if (self && self->window())
            self->input()->textView()->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace dravo
