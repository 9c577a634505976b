#pragma once

#include "ValuesTestSupport.h"

#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/PagedCollectionModel.h"

#include <QSplitter>
#include <QTableView>
#include "support/Patience.h"

namespace dravo::test {

// The audited road as alert mode sees it: every command that is not
// skipped counts as one question (with the commands it carries); a refused
// question fails with userCanceled and sends nothing.
class AskingRedis : public AuditableRedis {
public:
    explicit AskingRedis(std::shared_ptr<AuditableRedis> inner) : inner_(std::move(inner)) {}
    bool isConnected() const override { return inner_->isConnected(); }
    bool isCluster() const override { return false; }
    vantor::EventLoop& eventLoop() const override { return inner_->eventLoop(); }
    vantor::Future<std::shared_ptr<vantor::RedisConnection>> connectionForKey(const QByteArray& key) override
    {
        return inner_->connectionForKey(key);
    }

    struct Question {
        QString command;
        QStringList carried;
    };
    std::vector<Question> questions;
    bool refuse = false;

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override
    {
        if (!skipConfirmation) {
            Question q{command, {}};
            for (const auto& p : pending.value_or(std::vector<PendingCommand>{}))
                q.carried << p.first;
            questions.push_back(q);
            if (refuse)
                return vantor::makeFailedFuture<vantor::RESPValue>(inner_->eventLoop(), DravoError::userCanceled());
        }
        return inner_->send(command, std::move(args), std::move(pending), skipConfirmation);
    }

private:
    std::shared_ptr<AuditableRedis> inner_;
};

// Waits for a future on the main thread while its hops run.
template <class T>
vantor::Result<T> await(const vantor::Future<T>& future)
{
    std::optional<vantor::Result<T>> result;
    hopToMainThread(future).whenComplete([&](const vantor::Result<T>& r) { result.emplace(r); });
    waitUntil([&] { return result.has_value(); }, vantor::test::patienceMs);
    if (!result)
        return vantor::Error(DravoError::generalError(QStringLiteral("timed out")));
    return *result;
}

// A collection view beside its row sidebar, shown, with its first page
// loaded and `row` selected; `editor` is that row's editor once its value
// editor is ready (null otherwise).
struct ShownWithSidebar {
    std::unique_ptr<QSplitter> split;
    PagedKeyContentSidebarViewController* sidebar = nullptr;
    SidebarEditorViewController* editor = nullptr;
};
inline ShownWithSidebar showWithSidebar(PagedCollectionView* view, int row = 0)
{
    ShownWithSidebar shown;
    shown.split.reset(makePagedKeyContentSplit(view, nullptr));
    shown.sidebar = shown.split->findChild<PagedKeyContentSidebarViewController*>();
    shown.split->resize(900, 420);
    shown.split->show();
    view->start();
    if (!waitUntil([&] { return !view->model()->busy() && view->model()->cachedPageCount() >= 1; }))
        return shown;
    view->tableView()->selectRow(row);
    SidebarEditorViewController* editor = shown.sidebar->editor();
    if (editor && waitUntil([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }))
        shown.editor = editor;
    return shown;
}

// The operation error's two texts, empty when it is not operationFailed.
inline std::pair<QString, QString> operationTexts(const vantor::Result<void>& result)
{
    if (result.ok())
        return {};
    const DravoError error = DravoError::wrap(result.error());
    return {error.primaryText(), error.detail()};
}

} // namespace dravo::test
