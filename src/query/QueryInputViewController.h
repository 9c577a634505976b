#pragma once

#include "query/Candidate.h"
#include "query/CompletionEngine.h"
#include "query/QueryCommands.h"
#include "query/QueryExecution.h"
#include "query/QueryText.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QPushButton;

namespace dravo {

class AuditableRedis;

class RedisAutoCompleteTextView;

// The input pane of the console: the text in which the user types commands,
// one per line, coloured as typed; the commands that the selection or the
// caret touches are marked, counted in the label and handed to the
// documentation; the text is kept per connection between openings.
class QueryInputViewController : public QWidget, public RedisAutoCompleteDataSource {
    Q_OBJECT
public:
    // Texts kept for at most this many connections, the latest first.
    static constexpr qsizetype savedQueryLimit = 6;

    explicit QueryInputViewController(QWidget* parent = nullptr);
    // The text view repaints while the widget base destroys it: its signals
    // must no longer reach this object by then.
    ~QueryInputViewController() override;

    // Set before the pane is first shown, so that its text is restored.
    void setConfigId(std::optional<QString> configId) { configId_ = std::move(configId); }
    const std::optional<QString>& configId() const { return configId_; }
    void setSearchKey(SearchKey searchKey) { searchKey_ = std::move(searchKey); }
    // Called with the words of the first selected command whenever the
    // selection info changes; at once when a command is selected already.
    void setCommandCallback(std::function<void(const QStringList&)> callback);

    // The connection every run sends through.
    void setRedis(std::shared_ptr<AuditableRedis> redis) { redis_ = std::move(redis); }
    const std::shared_ptr<AuditableRedis>& redis() const { return redis_; }
    // Told the outcome of each run, on the main thread.
    void setResponseCallback(std::function<void(const QueryResponse&)> callback) { responseCallback_ = std::move(callback); }
    // Told the database of a lone SELECT.
    void setSwitchDB(std::function<void(qint64)> callback) { switchDB_ = std::move(callback); }

    // The run button: checks the text strictly, refuses what the console
    // cannot run, then sends the selected commands.
    void executeSelectedCommands();
    // Whether a run waits for its replies.
    bool isRunning() const { return running_; }

    RedisAutoCompleteTextView* textView() const { return textView_; }
    QPushButton* runCommandButton() const { return runCommandButton_; }
    // Ctrl+Return (or Ctrl+Enter) anywhere in the pane: presses the run
    // button when it is enabled.
    QAction* runCommandsAction() const { return runCommandsAction_; }
    QLabel* selectionInfoLabel() const { return selectionInfoLabel_; }

    // The nodes of the last tokenizing that succeeded; none after a failure.
    const std::optional<std::vector<Node>>& nodes() const { return nodes_; }
    const std::optional<std::vector<SelectedCommand>>& selectedCommands() const { return selectedCommands_; }
    // (location, length) in characters.
    const std::optional<std::pair<qint64, qint64>>& selectedCommandRange() const { return selectedCommandRange_; }

    void updateSelectedCommands();
    void updateSelectionInfo();
    void highlightSyntax();

    // Restores the connection's saved text (once, on the first show).
    void restoreText();
    // Stores the text under the connection's id (on every hide).
    void saveText();

    std::vector<Candidate> completionCandidates(const QString& partialWord,
                                                std::pair<qint64, qint64> partialWordRange) override;

signals:
    // The run button.
    void runCommandsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Colours the text again with the view's new palette.
    void followPalette();

private:
    struct Utf16Run {
        int start = 0;
        int length = 0;
        QString colorName;
        int end() const { return start + length; }
    };
    void contentsChanged(int position, int removed, int added);
    void selectionDidChange();
    void applyColors();
    // Colours again when the view shows a long line outside its coloured stretch.
    void followView();
    // The document positions that the view shows, first and last.
    std::pair<int, int> shownPositions() const;
    std::pair<qint64, qint64> selectionInCharacters() const;

    std::optional<std::vector<Node>> nodes_;
    std::optional<std::pair<qint64, qint64>> selectedCommandRange_;
    std::optional<std::vector<SelectedCommand>> selectedCommands_;
    RedisAutoCompleteTextView* textView_ = nullptr;
    QPushButton* runCommandButton_ = nullptr;
    QAction* runCommandsAction_ = nullptr;
    SearchKey searchKey_;
    std::function<void(const QStringList&)> commandCallback_;
    QLabel* selectionInfoLabel_ = nullptr;
    std::optional<QString> configId_;
    std::shared_ptr<AuditableRedis> redis_;
    std::function<void(const QueryResponse&)> responseCallback_;
    std::function<void(qint64)> switchDB_;
    bool running_ = false;

    QueryText text_;
    // The colours last applied, in UTF-16 units of the text (soft breaks left
    // out); they follow edits that the tokenizer rejects, so such a text
    // keeps its colours.
    std::vector<Utf16Run> runs_;
    // Lines longer than a threshold are coloured only in this stretch of the
    // document (positions) around what the view shows.
    std::pair<int, int> colouredStretch_ = {0, 0};
    std::pair<int, int> shown_ = {0, 0}; // shownPositions() when the view last changed
    bool colouring_ = false;
    bool paletteFollowScheduled_ = false;
    bool colouringChanged_ = false;
    std::array<int, 3> lastSelection_ = {-1, -1, -1}; // document revision, selection start and end
    bool restored_ = false;
};

} // namespace dravo
