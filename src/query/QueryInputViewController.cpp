// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/QueryInputViewController.h"

#include "editor/AssetColor.h"
#include "editor/SoftBreaks.h"
#include "model/JsonCoding.h"
#include "model/SmallRecords.h"
#include "platform/NamedAssets.h"
#include "platform/SettingsStore.h"
#include "query/QueryCommands.h"
#include "query/QuerySyntax.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QAction>
#include <QFontDatabase>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace dravo {

namespace {

// A line longer than this (UTF-16 units) is coloured only around what the
// view shows, with this margin on either side: the text layout of a line cut
// into tens of thousands of colour ranges costs many times that of the plain
// line, and the line is laid out again on every keystroke. (A line the view
// holds in pieces counts whole: colouring all its pieces on each keystroke
// would again cost in proportion to the line.)
constexpr int longLine = 16 * 1024;
constexpr int colouredMargin = 8 * 1024;

// The mark behind the commands the caret is in.
QColor activeCommandBackground(const QPalette& palette)
{
    return assetColor("activeCommandBackground", Qt::transparent, palette);
}

} // namespace

QueryInputViewController::QueryInputViewController(QWidget* parent) : QWidget(parent)
{
    textView_ = new RedisAutoCompleteTextView(this);
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setDataSource(this);
    textView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    textView_->setWordWrapMode(QTextOption::WrapAnywhere);
    textView_->document()->setDocumentMargin(4);
    textView_->installEventFilter(this);
    // Edits as offsets of the text, soft breaks left out.
    connect(textView_, &RedisAutoCompleteTextView::valueChanged, this, &QueryInputViewController::contentsChanged);
    connect(textView_, &QPlainTextEdit::cursorPositionChanged, this, &QueryInputViewController::selectionDidChange);
    connect(textView_, &QPlainTextEdit::selectionChanged, this, &QueryInputViewController::selectionDidChange);
    connect(textView_, &QPlainTextEdit::updateRequest, this, &QueryInputViewController::followView);

    runCommandButton_ = new QPushButton(tr("Run"), this);
    runCommandButton_->setObjectName(QStringLiteral("runCommandButton"));
    connect(runCommandButton_, &QPushButton::clicked, this, &QueryInputViewController::runCommandsRequested);
    connect(runCommandButton_, &QPushButton::clicked, this, &QueryInputViewController::executeSelectedCommands);
    runCommandsAction_ = new QAction(tr("Run"), this);
    runCommandsAction_->setObjectName(QStringLiteral("runCommandsAction"));
    runCommandsAction_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    runCommandsAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(runCommandsAction_);
    connect(runCommandsAction_, &QAction::triggered, this, [this] {
        // Disabled while a run waits for its replies or nothing is selected.
        if (runCommandButton_->isEnabled())
            runCommandButton_->click();
    });
    runCommandButton_->setToolTip(
        tr("Run the selected commands (%1)")
            .arg(runCommandsAction_->shortcut().toString(QKeySequence::NativeText)));
    selectionInfoLabel_ = new QLabel(this);
    selectionInfoLabel_->setObjectName(QStringLiteral("selectionInfoLabel"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(selectionInfoLabel_, 1);
    bar->addWidget(runCommandButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(textView_, 1);
    layout->addLayout(bar);
}

QueryInputViewController::~QueryInputViewController()
{
    disconnect(textView_, nullptr, this, nullptr);
}

void QueryInputViewController::executeSelectedCommands()
{
    auto closePopover = [this] {
        if (textView_->autocompletePopover() && textView_->autocompletePopover()->isVisible())
            textView_->autocompletePopover()->hide();
    };
    if (running_)
        return closePopover();
    auto deliverNow = [this](const QString& message) {
        if (responseCallback_)
            responseCallback_(QueryResponse::simpleError(message));
    };
    const QueryText text(textView_->text());
    TokenizeResult tokens = tokenizeQuery(text, false);
    if (!tokens.ok()) {
        deliverNow(tokenizerErrorMessage(*tokens.error, text));
        return closePopover();
    }
    nodes_ = std::move(tokens.nodes);
    if (!redis_ || !selectedCommands_ || selectedCommands_->empty())
        return closePopover();

    const std::vector<SelectedCommand> run = *selectedCommands_;
    const QueryRunPlan plan = planQueryRun(run);
    switch (plan.kind) {
    case QueryRunPlan::Kind::nothing:
        break;
    case QueryRunPlan::Kind::message:
        deliverNow(plan.message);
        break;
    case QueryRunPlan::Kind::switchDB:
        if (switchDB_)
            switchDB_(plan.db);
        break;
    case QueryRunPlan::Kind::send: {
        running_ = true;
        runCommandButton_->setEnabled(false);
        QPointer<QueryInputViewController> self(this);
        sendQueryRun(
            redis_, run,
            [self] {
                if (!self)
                    return;
                self->running_ = false;
                self->runCommandButton_->setEnabled(!self->selectedCommands_ || !self->selectedCommands_->empty());
            },
            [self](const QueryResponse& response) {
                if (self && self->responseCallback_)
                    self->responseCallback_(response);
            });
        break;
    }
    }
    closePopover();
}

void QueryInputViewController::setCommandCallback(std::function<void(const QStringList&)> callback)
{
    commandCallback_ = std::move(callback);
    if (commandCallback_ && selectedCommands_ && !selectedCommands_->empty())
        commandCallback_(selectedCommands_->front().argumentTexts());
}

std::pair<qint64, qint64> QueryInputViewController::selectionInCharacters() const
{
    const QTextCursor cursor = textView_->textCursor();
    const qint64 from = text_.position(textView_->valueOffset(cursor.selectionStart()));
    const qint64 to = text_.position(textView_->valueOffset(cursor.selectionEnd()));
    return {from, to - from};
}

void QueryInputViewController::selectionDidChange()
{
    // One edit or click often reports both a selection and a caret change.
    const QTextCursor cursor = textView_->textCursor();
    const std::array<int, 3> seen = {textView_->document()->revision(), cursor.selectionStart(), cursor.selectionEnd()};
    if (seen == lastSelection_ && !colouringChanged_)
        return;
    lastSelection_ = seen;
    colouringChanged_ = false;
    updateSelectionInfo();
}

void QueryInputViewController::updateSelectedCommands()
{
    if (!nodes_)
        return;
    const auto [location, length] = selectionInCharacters();
    selectedCommands_ = selectCommands(*nodes_, location, length);
    if (selectedCommands_->empty())
        selectedCommandRange_.reset();
    else
        selectedCommandRange_ = std::make_pair(selectedCommands_->front().start,
                                               selectedCommands_->back().end - selectedCommands_->front().start);
}

void QueryInputViewController::updateSelectionInfo()
{
    if (colouring_)
        return;
    updateSelectedCommands();
    if (!selectedCommands_) {
        runCommandButton_->setEnabled(!running_);
        selectionInfoLabel_->setText(QString());
        return;
    }
    // The mark is an extra selection of the view: no part of the document
    // and of its undo history.
    QList<QTextEdit::ExtraSelection> marks;
    if (selectedCommandRange_) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(textView_->document());
        const auto [first, length] = *selectedCommandRange_;
        mark.cursor.setPosition(textView_->documentPosition(text_.utf16Offset(first), true));
        mark.cursor.setPosition(textView_->documentPosition(text_.utf16Offset(first + length)),
                                QTextCursor::KeepAnchor);
        mark.format.setBackground(activeCommandBackground(textView_->palette()));
        marks.append(mark);
    }
    textView_->setExtraSelections(marks);
    const qsizetype count = qsizetype(selectedCommands_->size());
    selectionInfoLabel_->setText(count == 1 ? tr("1 command selected")
                                            : tr("%d commands selected").replace(QLatin1String("%d"),
                                                                                   QString::number(count)));
    runCommandButton_->setEnabled(count > 0 && !running_);
    if (count > 0 && commandCallback_)
        commandCallback_(selectedCommands_->front().argumentTexts());
}

void QueryInputViewController::contentsChanged(int position, int removed, int added)
{
    if (colouring_)
        return;
    colouringChanged_ = true;
    QueryText text(textView_->text());
    // Typing in a long text reads it again only around the edit.
    TokenizeResult result = nodes_ ? retokenizeQuery(std::move(*nodes_), text_, text, position, removed, added)
                                   : tokenizeQuery(text, true);
    text_ = std::move(text);
    if (!result.ok()) {
        nodes_.reset();
        // The colours stay with the characters they were on.
        std::vector<Utf16Run> kept;
        for (Utf16Run run : runs_) {
            const auto cut = [&](int x) { return x <= position ? x : std::max(position, x - removed); };
            int start = cut(run.start);
            int end = cut(run.end());
            if (end <= start)
                continue;
            // Inserted text takes the colour of the character before it.
            if (start >= position) {
                start += added;
                end += added;
            } else if (end >= position) {
                end += added;
            }
            if (end > start)
                kept.push_back({start, end - start, run.colorName});
        }
        runs_ = std::move(kept);
        applyColors();
        return;
    }
    nodes_ = std::move(result.nodes);
    highlightSyntax();
    // An edit that leaves the caret where it was (Delete) moves no caret:
    // the selected commands are read again here.
    selectionDidChange();
}

void QueryInputViewController::highlightSyntax()
{
    if (!nodes_) {
        // Called directly: tokenize the current text first.
        text_ = QueryText(textView_->text());
        TokenizeResult result = tokenizeQuery(text_, true);
        if (!result.ok())
            return;
        nodes_ = std::move(result.nodes);
    }
    runs_.clear();
    // Neighbouring runs of names with the same colour (quotes and escapes
    // often share one) become one run: fewer ranges to lay out.
    QHash<QString, QRgb> rgbOf;
    const QPalette colours = textView_->palette();
    const QColor text = colours.color(QPalette::Text);
    const auto rgb = [&](const QString& name) {
        auto it = rgbOf.find(name);
        if (it == rgbOf.end())
            it = rgbOf.insert(name, assetColor(name, text, colours).rgba());
        return *it;
    };
    for (const ColorRun& run : colorRuns(*nodes_)) {
        if (run.colorName.isEmpty())
            continue;
        const int start = text_.utf16Offset(run.start);
        const int end = text_.utf16Offset(run.start + run.length);
        if (!runs_.empty() && runs_.back().end() == start && rgb(runs_.back().colorName) == rgb(run.colorName))
            runs_.back().length = end - runs_.back().start;
        else
            runs_.push_back({start, end - start, run.colorName});
    }
    applyColors();
}

void QueryInputViewController::applyColors()
{
    QTextDocument* document = textView_->document();
    QHash<QString, QTextCharFormat> formats;
    const QPalette colours = textView_->palette();
    const QColor text = colours.color(QPalette::Text);
    const auto formatOf = [&](const QString& name) {
        auto it = formats.find(name);
        if (it == formats.end()) {
            QTextCharFormat format;
            format.setForeground(assetColor(name, text, colours));
            it = formats.insert(name, format);
        }
        return *it;
    };
    colouring_ = true;
    const bool anyLongLine = document->characterCount() > longLine;
    // What the view showed when last painted: while the text changes, its
    // layout is not to be asked.
    if (anyLongLine)
        colouredStretch_ = {std::max(0, shown_.first - colouredMargin), shown_.second + colouredMargin};
    const int stretchFrom = textView_->valueOffset(colouredStretch_.first);
    const int stretchTo = textView_->valueOffset(colouredStretch_.second);
    // Blocks that soft breaks join are one line of the text: for each block,
    // the length of its line.
    const bool pieces = textView_->hasSoftBreaks();
    std::vector<int> lineLengths;
    if (anyLongLine && pieces) {
        lineLengths.reserve(std::size_t(document->blockCount()));
        std::size_t lineStart = 0;
        int length = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (!lineLengths.empty() && !SoftBreaks::startsAfterSoftBreak(block)) {
                std::fill(lineLengths.begin() + qsizetype(lineStart), lineLengths.end(), length);
                lineStart = lineLengths.size();
                length = 0;
            }
            length += block.length() - 1;
            lineLengths.push_back(0);
        }
        std::fill(lineLengths.begin() + qsizetype(lineStart), lineLengths.end(), length);
    }
    std::size_t first = 0;
    int softBreaks = 0;
    std::size_t index = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++index) {
        if (pieces && SoftBreaks::startsAfterSoftBreak(block))
            ++softBreaks;
        // The block's stretch of the text (runs_ are offsets of the text).
        const int blockStart = block.position() - softBreaks;
        const int blockEnd = blockStart + block.length() - 1; // without the separator
        while (first < runs_.size() && runs_[first].end() <= blockStart)
            ++first;
        // What a long line shows of its colours is all it gets.
        const int lineLength = lineLengths.empty() ? block.length() - 1 : lineLengths[index];
        const bool longBlock = anyLongLine && lineLength >= longLine;
        const int from = longBlock ? std::max(blockStart, stretchFrom) : blockStart;
        const int to = longBlock ? std::min(blockEnd, stretchTo) : blockEnd;
        QList<QTextLayout::FormatRange> ranges;
        for (std::size_t i = first; i < runs_.size() && runs_[i].start < to; ++i) {
            const int start = std::max(runs_[i].start, from);
            const int end = std::min(runs_[i].end(), to);
            if (end > start)
                ranges.append({start - blockStart, end - start, formatOf(runs_[i].colorName)});
        }
        if (block.layout()->formats() != ranges)
            textView_->setLayoutFormats(block, ranges);
    }
    colouring_ = false;
}

std::pair<int, int> QueryInputViewController::shownPositions() const
{
    const QRect shown = textView_->viewport()->rect();
    return {textView_->cursorForPosition(shown.topLeft()).position(),
            textView_->cursorForPosition(shown.bottomRight()).position()};
}

void QueryInputViewController::followView()
{
    if (colouring_ || textView_->document()->characterCount() <= longLine)
        return;
    shown_ = shownPositions();
    const auto [shownFirst, shownLast] = shown_;
    // Colour again only when the view leaves the stretch (or nears its
    // edge): scrolling within it costs nothing.
    const bool startCovered = colouredStretch_.first == 0 || shownFirst >= colouredStretch_.first + colouredMargin / 4;
    const bool endCovered = shownLast <= colouredStretch_.second - colouredMargin / 4;
    if (startCovered && endCovered)
        return;
    applyColors();
}

std::vector<Candidate> QueryInputViewController::completionCandidates(const QString& partialWord,
                                                                      std::pair<qint64, qint64>)
{
    const auto [location, length] = selectionInCharacters();
    return dravo::completionCandidates({&text_, location, length, &selectedCommands_, searchKey_}, partialWord);
}

void QueryInputViewController::restoreText()
{
    restored_ = true;
    if (!configId_)
        return;
    for (const TextQuery& query : storedQueries(SettingsStore::standard())) {
        if (query.id == *configId_) {
            textView_->setText(query.query);
            highlightSyntax();
            updateSelectionInfo();
            return;
        }
    }
}

void QueryInputViewController::saveText()
{
    if (!configId_)
        return;
    SettingsStore& settings = SettingsStore::standard();
    QList<TextQuery> list = storedQueries(settings);
    list.removeIf([&](const TextQuery& query) { return query.id == *configId_; });
    // Passwords typed into the console never reach the settings file.
    list.prepend({*configId_, textWithSecretsMasked(textView_->text())});
    if (list.size() > savedQueryLimit)
        list.resize(savedQueryLimit);
    Json array = Json::array();
    for (const TextQuery& query : list)
        array.push_back(query.toJson());
    settings.setData(QString::fromLatin1(SettingsKeys::queries), json::serialize(array));
}

void QueryInputViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!restored_)
        restoreText();
}

void QueryInputViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The pop-up is a window of its own: it goes with the pane.
    textView_->closePopover();
    saveText();
}

bool QueryInputViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Editing ends: the pop-up goes.
    if (watched == textView_ && event->type() == QEvent::FocusOut && textView_->isPopoverVisible())
        textView_->closePopover();
    if (watched == textView_ && !paletteFollowScheduled_ && changesPalette(*event)) {
        paletteFollowScheduled_ = true;
        QMetaObject::invokeMethod(this, &QueryInputViewController::followPalette, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void QueryInputViewController::followPalette()
{
    paletteFollowScheduled_ = false;
    if (colouring_)
        return;
    // Runs of one colour may now have two: they are made again.
    if (nodes_)
        highlightSyntax();
    else
        applyColors();
    QList<QTextEdit::ExtraSelection> marks = textView_->extraSelections();
    for (QTextEdit::ExtraSelection& mark : marks)
        mark.format.setBackground(activeCommandBackground(textView_->palette()));
    if (!marks.isEmpty())
        textView_->setExtraSelections(marks);
}

} // namespace dravo
