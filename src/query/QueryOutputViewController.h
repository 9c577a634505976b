#pragma once

#include "query/QueryOutput.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableView;

namespace dravo {

class AlertPresenter;
class LazyLineView;
class LazyLines;
class ReplyLines;

// The rows of the console's table form.
class QueryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Shows the table, its first `shownRows` rows when given (all otherwise).
    void setTable(std::optional<QueryTableSource> table, std::optional<int> shownRows = std::nullopt);
    // Shows up to `count` rows more; true while rows are left to show.
    bool showMoreRows(int count);
    // Empties the model and hands over what it held.
    std::optional<QueryTableSource> takeTable();
    const std::optional<QueryTableSource>& table() const { return table_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int allRows() const;

    std::optional<QueryTableSource> table_;
    int shown_ = 0;
};

// The output pane of the console: each response as coloured text, its lines
// made from the reply as they show (ReplyLines in a LazyLineView), and a
// single flat array reply as a table too; the last single reply can be
// exported to a file.
class QueryOutputViewController : public QWidget {
    Q_OBJECT
public:
    explicit QueryOutputViewController(QWidget* parent = nullptr);
    ~QueryOutputViewController() override;

    void showResponse(const QueryResponse& response);
    // Shows nothing: a run that answers without a response (a lone SELECT)
    // leaves no earlier reply or error standing as if it were its own.
    void clearOutput();
    // Offers to save the last single reply; nothing without one.
    void exportResponse();
    // Puts the selected table rows on the clipboard.
    void copySelectedRows();

    // Seams: where an export goes (empty: cancelled), and who shows alerts.
    void setExportFileChooser(std::function<QString()> chooser) { chooseFile_ = std::move(chooser); }
    void setAlertPresenter(AlertPresenter* alerts) { alerts_ = alerts; }

    // The reply an export would save, when the last run was one command that
    // succeeded.
    const vantor::RESPValue* response() const { return response_.get(); }
    // True while the lines of a big reply are still being counted (in the
    // background) or its table, shown, is still told of its rows (some per
    // turn of the main loop).
    bool isRendering() const;
    LazyLineView* textView() const { return textView_; }
    // The lines shown; none before the first response and after clearing.
    const std::shared_ptr<const ReplyLines>& shownLines() const { return lines_; }
    QTableView* tableView() const { return tableView_; }
    QTabBar* dataTypeSegmentedControl() const { return segments_; }
    QPushButton* exportButton() const { return exportButton_; }
    QStackedWidget* tabView() const { return tabView_; }

private:
    // Empties the table and lets go of what it held, off the main thread.
    void releaseTable();
    // Lets go of the response shown and of its making, off the main thread.
    void releaseShownResponse();
    void applyPreferredTab();
    void segmentSelected(int index);
    // Shows the table form of the reply, its first `shownRows` rows when
    // given; false when it has none.
    bool updateTable(const QList<QByteArray>& words, std::shared_ptr<const vantor::RESPValue> reply,
                     std::optional<int> shownRows = std::nullopt);
    struct Feed;
    // Shows these lines (none: an empty text); the ones they replace are let
    // go off the main thread.
    void showLines(std::shared_ptr<const ReplyLines> lines);
    // Whether `feed` is the making of the response shown (without taking a
    // reference: the main thread never holds the last one).
    bool current(const std::weak_ptr<Feed>& feed) const;
    // Tells the table of the rows it was not told of yet, some each turn of
    // the main loop (showMoreRows); a big table waits for this until it
    // shows.
    void showAllRows();
    void showMoreRows();
    void showAlert(const QString& title, const QString& text);

    QTabBar* segments_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    LazyLineView* textView_ = nullptr;
    QTableView* tableView_ = nullptr;
    QMenu* tableViewMenu_ = nullptr;
    QueryTableModel model_;
    std::shared_ptr<const vantor::RESPValue> response_;
    // The making of the response shown; replaced by each response.
    std::shared_ptr<Feed> feed_;
    std::shared_ptr<const ReplyLines> lines_;
    std::function<QString()> chooseFile_;
    AlertPresenter* alerts_ = nullptr;
    bool switching_ = false;
};

} // namespace dravo
