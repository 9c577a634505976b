#include "editor/JSONEditorViewController.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/EditorFont.h"
#include "editor/JSONLines.h"
#include "editor/JSONSyntax.h"
#include "editor/LazyLineView.h"
#include "editor/LineRangeCache.h"
#include "editor/PlainLines.h"
#include "editor/SoftBreaks.h"
#include "encoding/JSONFormatter.h"
#include "platform/SettingsStore.h"
#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QVBoxLayout>

#include <tuple>

#include <climits>

namespace dravo {


JSONEditorViewController::JSONEditorViewController(QWidget* parent)
    : QWidget(parent), controller_(new CotViewController(this))
{
    setObjectName(QStringLiteral("jsonEditorViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* notice = new QLabel(tr("Preparing the editor for this large value… What you type now goes in once "
                                 "it is ready."),
                              this);
    notice->setObjectName(QStringLiteral("preparingNotice"));
    notice->setWordWrap(true);
    notice->setMargin(6);
    notice->setAutoFillBackground(true);
    notice->setBackgroundRole(QPalette::ToolTipBase);
    notice->setForegroundRole(QPalette::ToolTipText);
    notice->hide();
    preparingNotice_ = notice;
    layout->addWidget(notice);
    layout->addWidget(controller_);
}

JSONEditorViewController::~JSONEditorViewController()
{
    released_->store(true);
    // The lazy view first, so the source's last holder is the thread pool.
    delete std::exchange(lazyView_, nullptr);
    if (lazy_) startInThreadPool([lines = std::move(lazy_)] {});
}

void JSONEditorViewController::loadView()
{
    if (viewLoaded_) return;
    viewLoaded_ = true;
    controller_->font = editorQFont(smallFontSize);
    controller_->embeddedInScrollView = embeddedInScrollView;
    controller_->enableLineNumberView = enableLineNumberView;
    showing_ = true;
    controller_->loadView();
    showing_ = false;
    setFocusProxy(lazyView_ ? static_cast<QWidget*>(lazyView_) : controller_->textView());
    connect(controller_->textView(), &QPlainTextEdit::textChanged, this, &JSONEditorViewController::textDidChange);
    // Once the view has taken in what changed the count.
    connect(controller_->textView()->document(), &QTextDocument::blockCountChanged, this,
            [this] { placeWhenLoaded(); }, Qt::QueuedConnection);
    connect(controller_->textView(), &CotTextView::loadFinished, this, [this] {
        // Measured first: keys that waited for the editor go in as it is placed.
        measureInitial();
        placeWhenLoaded();
        restorePlaceWhenShown();
        // Edits made while the text loaded were reported as changes; with
        // the whole text in, the change is told exactly.
        if (controller_->textView()->editedWhileLoading() && delegate_) delegate_->onContentChange(contentChanged());
    });
    // A text given before the view was made is in now.
    restorePlaceWhenShown();
    updateHeight();
}

bool JSONEditorViewController::event(QEvent* event)
{
    // Polishing comes before the code editor inside shows (and builds
    // itself), so the fields reach it in time.
    if (event->type() == QEvent::Polish) loadView();
    return QWidget::event(event);
}

void JSONEditorViewController::showEvent(QShowEvent* event)
{
    loadView();
    QWidget::showEvent(event);
}

void JSONEditorViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateHeight();
}

bool JSONEditorViewController::isBigText(qsizetype lines, qsizetype length)
{
    // As the text view tells a document to free on the thread pool (its
    // character count takes in the closing separator).
    return lines >= CotTextView::backgroundReleaseBlockCount || length + 1 >= CotTextView::backgroundReleaseLength;
}

void JSONEditorViewController::setContent(const QString& text, bool jsonMode, bool keepAsInitial,
                                          std::optional<bool> isContainer)
{
    const quint64 generation = ++generation_;
    if (keepAsInitial) initialValue_ = text;
    // A first part shown may have been formatted; this text is as it comes.
    isFormatted_ = false;
    partBytes_.clear();
    wholeAwaited_ = false;
    given_ = text;
    givenBytes_.clear();
    givenKeeper_.reset();
    keepAsInitial_ = keepAsInitial;
    isContainer_ = isContainer;
    textBytes_ = false;
    controller_->jsonMode = jsonMode;
    dropLazyView();
    showGivenText(generation, embeddedInScrollView);
}

void JSONEditorViewController::showGivenText(quint64 generation, bool lazyAllowed)
{
    const QString text = given_;
    const bool keepAsInitial = keepAsInitial_;
    const std::optional<bool> isContainer = isContainer_;
    SettingsStore& settings = SettingsStore::standard();
    if (!controller_->jsonMode || !settings.boolean(QString::fromLatin1(SettingsKeys::autoFormatJSON))) {
        if (lazyAllowed && text.size() + 1 >= CotTextView::backgroundReleaseLength) {
            // Big at any count of lines: its lines are found off the main thread.
            formatting_ = true;
            const WeakSelf self(this);
            startInThreadPool([self, text, generation, released = released_] {
                std::shared_ptr<const LazyLines> lines = PlainLines::fromText(text, released.get());
                if (!lines) return;
                postLazily(self, generation, std::move(lines), false);
            });
            return;
        }
        // Lines are at most one a code unit: only a text this long may have
        // enough of them; finding them takes a few milliseconds.
        if (lazyAllowed && text.size() + 1 >= CotTextView::backgroundReleaseBlockCount) {
            if (auto lines = PlainLines::fromText(text); isBigText(lines->lineCount(), text.size())) {
                showLazily(generation, std::move(lines), false);
                return;
            }
        }
        if (pendingPlace_ && text.size() > CotTextView::progressiveLoadThreshold) {
            // The text view's passes over a text of many megabytes are made
            // off the main thread while the lazy view stays; an editor that
            // goes meanwhile stops them.
            formatting_ = true;
            const WeakSelf self(this);
            startInThreadPool([self, text, generation, keepAsInitial, released = released_] {
                CotTextView::PreparedText prepared = CotTextView::prepare(text, released.get());
                if (released->load()) return;
                QMetaObject::invokeMethod(
                    qApp,
                    vantor::handedOff([self, prepared = std::move(prepared), generation, keepAsInitial]() mutable {
                        if (self) self->formatted(generation, std::move(prepared), false, keepAsInitial);
                    }),
                    Qt::QueuedConnection);
            });
            return;
        }
        showText(text);
        return;
    }
    const bool parseUnicode = settings.boolean(QStringLiteral("parseUnicodeSequence"));
    formatting_ = true;
    const WeakSelf self(this);
    // Checking and formatting a value of many megabytes takes a while: both
    // run off the main thread, which only shows the result.
    startInThreadPool([self, text, parseUnicode, generation, keepAsInitial, isContainer,
                       lazyAllowed, released = released_] {
        const bool isJSON = isContainer ? *isContainer : isJSONContainer(text);
        // A formatted line takes at least one character of the text: only a
        // text this long can make a big one.
        if (lazyAllowed && text.size() + 1 >= CotTextView::backgroundReleaseBlockCount) {
            std::shared_ptr<const LazyLines> lazy;
            if (isJSON) {
                auto lines = JSONLines::make(text.toUtf8(), nullptr, parseUnicode, u"  ", released.get());
                if (lines && isBigText(lines->lineCount(), lines->textLength())) lazy = std::move(lines);
            } else if (auto lines = PlainLines::fromText(text, released.get());
                       lines && isBigText(lines->lineCount(), text.size())) {
                lazy = std::move(lines);
            }
            if (released->load()) return;
            if (lazy) {
                postLazily(self, generation, std::move(lazy), isJSON);
                return;
            }
        }
        if (isJSON && text.size() > formatInPartsThreshold) {
            // The first lines go to the view at once; the whole follows.
            if (const qsizetype end = JSONFormatter::pieceEnd(text, firstPartLength); end > 0) {
                CotTextView::PreparedText part =
                    CotTextView::prepare(JSONFormatter::prettyPrint(QStringView(text).left(end), u"  ", parseUnicode));
                QMetaObject::invokeMethod(
                    qApp,
                    vantor::handedOff([self, part = std::move(part), generation]() mutable {
                        if (self) self->firstPartFormatted(generation, std::move(part));
                    }),
                    Qt::QueuedConnection);
            }
        }
        // The passes the text view makes over a text before showing it are
        // made here too, so the main thread only puts in the first slice.
        if (released->load()) return;
        CotTextView::PreparedText result = CotTextView::prepare(
            isJSON ? JSONFormatter::prettyPrint(text, u"  ", parseUnicode) : text, released.get());
        if (released->load()) return;
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, result = std::move(result), isJSON, generation,
                               keepAsInitial]() mutable {
                if (self) self->formatted(generation, std::move(result), isJSON, keepAsInitial);
            }),
            Qt::QueuedConnection);
    });
}

bool JSONEditorViewController::autoFormatsJSON()
{
    return SettingsStore::standard().boolean(QString::fromLatin1(SettingsKeys::autoFormatJSON));
}

void JSONEditorViewController::setJSONBytes(const QByteArray& utf8, std::shared_ptr<const void> keeper)
{
    const quint64 generation = ++generation_;
    // The formatted text becomes the initial value once it is made.
    const bool partStays = takeWholeBytes(utf8, std::move(keeper));
    textBytes_ = false;
    controller_->jsonMode = true;
    showGivenBytes(generation, embeddedInScrollView, partStays);
}

bool JSONEditorViewController::takeWholeBytes(const QByteArray& utf8, std::shared_ptr<const void> keeper)
{
    initialValue_.reset();
    given_.clear();
    givenBytes_ = utf8;
    givenKeeper_ = std::move(keeper);
    // A first part shown already (showJSONPart, showTextPart) is the
    // whole's when the bytes begin with its bytes: it stays until the
    // whole continues it (in place, when shown lazily).
    const bool partBegins = !partBytes_.isEmpty() && utf8.startsWith(partBytes_);
    partBytes_.clear();
    wholeAwaited_ = false;
    if (!partBegins || !lazyPart_) dropLazyView();
    return partBegins;
}

void JSONEditorViewController::setTextBytes(const QByteArray& utf8, std::shared_ptr<const void> keeper,
                                            bool jsonMode)
{
    const quint64 generation = ++generation_;
    // A first part shown lazily stays while the whole that begins with it
    // is looked through, and a big whole continues it.
    const bool partStays = takeWholeBytes(utf8, std::move(keeper)) && lazyPart_;
    keepAsInitial_ = true;
    isContainer_ = false;
    textBytes_ = true;
    controller_->jsonMode = jsonMode;
    formatting_ = !partStays;
    const WeakSelf self(this);
    startInThreadPool([self, utf8, keeper = givenKeeper_, generation,
                       lazyAllowed = embeddedInScrollView, released = released_] {
        if (lazyAllowed && utf8.size() + 1 >= CotTextView::backgroundReleaseBlockCount) {
            auto lines = PlainLines::fromUtf8(utf8, keeper, released.get());
            if (released->load()) return;
            if (lines && isBigText(lines->lineCount(), lines->textLength())) {
                postLazily(self, generation, std::move(lines), false);
                return;
            }
        }
        QString text = decodedText(utf8);
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, text = std::move(text), generation]() mutable {
                if (self) self->textBytesDecoded(generation, std::move(text));
            }),
            Qt::QueuedConnection);
    });
}

QString JSONEditorViewController::decodedText(const QByteArray& utf8)
{
    // A leading byte-order mark stays, as U+FEFF (the text view keeps it).
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

void JSONEditorViewController::textBytesDecoded(quint64 generation, QString text)
{
    if (generation != generation_) return;
    formatting_ = false;
    given_ = std::move(text);
    initialValue_ = given_;
    showGivenText(generation, false);
}

void JSONEditorViewController::showGivenBytes(quint64 generation, bool lazyAllowed, bool partStays)
{
    const bool parseUnicode = SettingsStore::standard().boolean(QStringLiteral("parseUnicodeSequence"));
    formatting_ = !partStays;
    const WeakSelf self(this);
    startInThreadPool([self, utf8 = givenBytes_, keeper = givenKeeper_, parseUnicode, generation,
                       lazyAllowed, partStays, released = released_] {
        if (lazyAllowed && !partStays && utf8.size() + 1 >= CotTextView::backgroundReleaseLength) {
            // Formatted, bytes this many make a big text as a rule: the lines
            // of a first part show while the whole is looked through.
            if (const qsizetype end = JSONFormatter::pieceEnd(QByteArrayView(utf8), firstPartLength); end > 0) {
                std::shared_ptr<const LazyLines> part =
                    JSONLines::make(utf8.first(end), nullptr, parseUnicode, u"  ", released.get());
                postLazily(self, generation, std::move(part), true, true);
            }
        }
        if (lazyAllowed && utf8.size() + 1 >= CotTextView::backgroundReleaseBlockCount) {
            // One pass finds where the formatted lines begin; a big text is
            // then shown from the bytes as it is drawn.
            auto lines = JSONLines::make(utf8, keeper, parseUnicode, u"  ", released.get());
            if (released->load()) return;
            if (lines && isBigText(lines->lineCount(), lines->textLength())) {
                postLazily(self, generation, std::move(lines), true);
                return;
            }
        }
        if (!partStays && utf8.size() > formatInPartsThreshold) {
            // The first lines go to the view at once; the whole follows.
            if (const qsizetype end = JSONFormatter::pieceEnd(QByteArrayView(utf8), firstPartLength); end > 0) {
                CotTextView::PreparedText part = CotTextView::prepare(
                    JSONFormatter::prettyPrintUtf8(QByteArrayView(utf8).first(end), u"  ", parseUnicode));
                QMetaObject::invokeMethod(
                    qApp,
                    vantor::handedOff([self, part = std::move(part), generation]() mutable {
                        if (self) self->firstPartFormatted(generation, std::move(part));
                    }),
                    Qt::QueuedConnection);
            }
        }
        // An editor that went meanwhile stops the formatting: what it holds
        // goes now rather than once a text nobody shows is made.
        QString pretty = JSONFormatter::prettyPrintUtf8(QByteArrayView(utf8), u"  ", parseUnicode, released.get());
        if (released->load()) return;
        CotTextView::PreparedText result = CotTextView::prepare(std::move(pretty), released.get());
        if (released->load()) return;
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, result = std::move(result), generation]() mutable {
                if (self) self->formatted(generation, std::move(result), true, true);
            }),
            Qt::QueuedConnection);
    });
}

void JSONEditorViewController::postLazily(WeakSelf self, quint64 generation,
                                          std::shared_ptr<const LazyLines> lines, bool formattedJSON, bool part)
{
    QMetaObject::invokeMethod(
        qApp,
        vantor::handedOff([self, lines = std::move(lines), generation, formattedJSON, part]() mutable {
            if (self) self->showLazily(generation, std::move(lines), formattedJSON, part);
        }),
        Qt::QueuedConnection);
}

void JSONEditorViewController::showLazily(quint64 generation, std::shared_ptr<const LazyLines> lines,
                                          bool formattedJSON, bool part)
{
    if (generation != generation_) return;
    // The whole continues the part shown: what the user selected and
    // scrolled to stays.
    const bool continuing = lazyView_ && lazyPart_ && !part;
    lazyPart_ = part;
    formatting_ = false;
    isFormatted_ = formattedJSON;
    if (!lazyView_) {
        lazyView_ = new LazyLineView(this);
        lazyView_->setTextFont(editorQFont(smallFontSize));
        lazyView_->setLineNumbersVisible(enableLineNumberView);
        layout()->addWidget(lazyView_);
        connect(lazyView_, &LazyLineView::editRequested, this, &JSONEditorViewController::startEditing);
    }
    lazy_ = lines;
    if (continuing) {
        const LinePosition anchor = lazyView_->anchor(), caret = lazyView_->caret();
        const int top = lazyView_->verticalScrollBar()->value();
        const int left = lazyView_->horizontalScrollBar()->value();
        lazyView_->setLines(std::move(lines));
        lazyView_->setSelection(anchor, caret);
        lazyView_->verticalScrollBar()->setValue(top);
        lazyView_->horizontalScrollBar()->setValue(left);
    } else {
        lazyView_->setLines(std::move(lines));
    }
    lazyView_->show();
    showInner(lazyView_);
    controller_->hide();
    if (part) emit firstPartShown();
    else restorePlaceWhenShown();
}

void JSONEditorViewController::startEditing(qsizetype line, qsizetype column)
{
    // A first part alone is nothing to edit: the whole is on its way.
    if (!lazyView_ || !editable_ || pendingPlace_ || wholeAwaited_) return;
    qsizetype firstVisible = lazyView_->firstVisibleLine();
    // The selection the lazy view holds, when the caret asked is its caret.
    LinePosition anchor{line, column};
    if (lazyView_->caret() == LinePosition{line, column}) anchor = lazyView_->anchor();
    // The code view breaks lines inside string literals too (NEL, U+2028,
    // U+2029), where formatted JSON's lines do not.
    if (const auto json = std::dynamic_pointer_cast<const JSONLines>(lazyView_->lines())) {
        std::tie(line, column) = json->codeViewPosition(line, column);
        std::tie(anchor.line, anchor.column) = json->codeViewPosition(anchor.line, anchor.column);
        firstVisible = json->codeViewPosition(firstVisible, 0).first;
    }
    pendingPlace_ = Place{line, column, anchor.line, anchor.column, firstVisible, lazyView_->scale()};
    // What is typed from now on (the key that asked included) waits for the
    // editor.
    lazyView_->setHoldingInput(true);
    showPreparing(true);
    wholeShown_ = false;
    loadView();
    coverCodeView(true);
    const quint64 generation = ++generation_;
    if (textBytes_) {
        // The text of the bytes is made off the main thread, then shown.
        formatting_ = true;
        const WeakSelf self(this);
        startInThreadPool([self, utf8 = givenBytes_, keeper = givenKeeper_, generation, released = released_] {
            if (released->load()) return;
            QString text = decodedText(utf8);
            if (released->load()) return;
            QMetaObject::invokeMethod(
                qApp,
                vantor::handedOff([self, text = std::move(text), generation]() mutable {
                    if (self) self->textBytesDecoded(generation, std::move(text));
                }),
                Qt::QueuedConnection);
        });
    } else if (!givenBytes_.isNull()) {
        showGivenBytes(generation, false);
    } else {
        showGivenText(generation, false);
    }
    // A short text is in at once.
    placeWhenLoaded();
}

void JSONEditorViewController::showPreparing(bool preparing)
{
    if (preparingNotice_) preparingNotice_->setVisible(preparing);
}

void JSONEditorViewController::coverCodeView(bool cover)
{
    CotTextView* view = controller_->textView();
    if (cover == covering_ || !lazyView_ || !view) return;
    covering_ = cover;
    if (cover) {
        // The code view shows from now on, under the lazy view, at the size
        // it will have: a text view shown only once its text is in lays
        // every block out again for its width (a QTextLayout made for each
        // of a million lines takes a second and hundreds of megabytes).
        layout()->removeWidget(lazyView_);
        controller_->installEventFilter(this);
        controller_->show();
        layout()->activate();
        lazyView_->setGeometry(controller_->geometry());
        lazyView_->raise();
        // Until then it keeps no scroll range from the last lines: finding
        // it would lay the last piece out after every slice.
        view->setCenterOnScroll(true);
        return;
    }
    controller_->removeEventFilter(this);
    view->setCenterOnScroll(false);
}

bool JSONEditorViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (covering_ && watched == controller_ && lazyView_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        lazyView_->setGeometry(controller_->geometry());
    return QWidget::eventFilter(watched, event);
}

void JSONEditorViewController::placeWhenLoaded()
{
    CotTextView* view = controller_->textView();
    // A first part may yet be replaced by the whole, and keys go in only
    // once the whole text is: the view is read-only until then.
    if (!pendingPlace_ || !wholeShown_ || !view || view->isLoading()) return;
    const Place place = *pendingPlace_;
    QTextDocument* document = view->document();
    LayoutManager* layout = view->layoutManager();
    // Lines are blocks unless a line was cut into pieces or holds a break
    // inside a block.
    const bool linesAreBlocks = !view->hasSoftBreaks() && !layout->mayHaveInnerBreaks();
    const auto lineStart = [&](qsizetype line) -> qsizetype {
        if (linesAreBlocks) {
            const QTextBlock block = document->findBlockByNumber(int(line));
            return block.isValid() ? block.position() : document->lastBlock().position();
        }
        // The first index of the line's number.
        qsizetype low = 0, high = layout->textLength();
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (layout->lineNumber(middle) < line + 1)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    const auto position = [&](qsizetype line, qsizetype column) {
        const qsizetype start = lineStart(line);
        const auto range = layout->lineRange(start, 0);
        qsizetype lineLength = range.second;
        while (lineLength > 0 && isLineTerminator(document->characterAt(int(start + lineLength - 1))))
            --lineLength;
        // A line cut into pieces: the column counts the value's characters,
        // not the soft breaks between the pieces.
        qsizetype at = start, left = std::max<qsizetype>(column, 0);
        for (QTextBlock block = document->findBlock(int(start)); block.isValid();) {
            const qsizetype inBlock = block.position() + block.length() - 1 - at;
            if (left <= inBlock) {
                at += left;
                break;
            }
            left -= inBlock;
            at += inBlock;
            block = block.next();
            if (!block.isValid() || !SoftBreaks::startsAfterSoftBreak(block)) break;
            at = block.position();
        }
        return int(std::min(at, start + lineLength));
    };
    QTextCursor cursor(document);
    cursor.setPosition(position(place.anchorLine, place.anchorColumn));
    cursor.setPosition(position(place.line, place.column), QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    view->setScale(place.scale);
    pendingPlace_.reset();

    std::vector<std::unique_ptr<QEvent>> typed;
    if (lazyView_) typed = lazyView_->takeHeldInput();
    controller_->show();
    // The focus goes with it only from this editor: the user may have gone
    // on to another field while the editor was prepared.
    showInner(view);
    dropLazyView();
    const QTextBlock first = document->findBlock(int(lineStart(place.firstVisibleLine)));
    if (first.isValid()) view->verticalScrollBar()->setValue(first.firstLineNumber());
    view->ensureCursorVisible();
    // What was typed while the editor was prepared, in order, as if typed
    // now. A text the editor cannot keep exactly stays read-only, with a
    // notice that says why.
    if (!view->isReadOnly())
        HeldInput::typeInto(view, typed);
}

void JSONEditorViewController::dropLazyView()
{
    if (!lazyView_) return;
    // An editor prepared for it has nothing to take over.
    coverCodeView(false);
    pendingPlace_.reset();
    showPreparing(false);
    LazyLineView* view = std::exchange(lazyView_, nullptr);
    lazyPart_ = false;
    view->hide();
    // The view lets go of the source as it is destroyed; what is left of it
    // then goes on the thread pool (the index of a big text, and bytes that
    // nothing else holds).
    connect(view, &QObject::destroyed, [lines = std::move(lazy_)]() mutable {
        startInThreadPool([lines = std::move(lines)] {});
    });
    view->deleteLater();
}

void JSONEditorViewController::formatted(quint64 generation, CotTextView::PreparedText prepared, bool isJSON,
                                         bool keepAsInitial)
{
    if (generation != generation_) return;  // a later content replaced it
    formatting_ = false;
    if (isJSON) {
        if (keepAsInitial) initialValue_ = prepared.given;
        isFormatted_ = true;
    }
    // Not JSON: prepared from the text as given.
    showText(std::move(prepared));
}

void JSONEditorViewController::leaveLazyPart()
{
    // A first part was shown lazily, but the whole is not big.
    if (!lazyView_ || pendingPlace_) return;
    controller_->show();
    showInner(controller_->textView());
    dropLazyView();
}

void JSONEditorViewController::showInner(QWidget* view)
{
    // The window's focus widget: a window in the background keeps it too.
    const QWidget* focused = window()->focusWidget();
    const bool focus = focused && (focused == this || isAncestorOf(focused));
    setFocusProxy(view);
    if (focus) view->setFocus();
}

void JSONEditorViewController::firstPartFormatted(quint64 generation, CotTextView::PreparedText part)
{
    if (generation != generation_) return;
    leaveLazyPart();
    formatting_ = false;
    isFormatted_ = true;
    showPart(std::move(part));
}

void JSONEditorViewController::showPart(CotTextView::PreparedText part)
{
    showing_ = true;
    shownIsInitial_ = false;
    initialRawLength_ = -1;
    controller_->setStringPart(std::move(part));
    showing_ = false;
    emit firstPartShown();
}

bool JSONEditorViewController::showJSONPart(const QByteArray& utf8)
{
    const qsizetype end = JSONFormatter::pieceEnd(QByteArrayView(utf8), firstPartLength);
    if (end <= 0) return false;
    loadView();
    controller_->jsonMode = true;
    partBytes_ = utf8.first(end);
    wholeAwaited_ = true;
    const bool parseUnicode = SettingsStore::standard().boolean(QStringLiteral("parseUnicodeSequence"));
    const quint64 generation = ++generation_;
    if (embeddedInScrollView) {
        // Shown as a big text's lines are: a big whole that begins with
        // them continues them in place.
        showLazily(generation, JSONLines::make(partBytes_, nullptr, parseUnicode), true, true);
        return true;
    }
    // A few dozen kilobytes: formatted here, so they show with the editor.
    firstPartFormatted(generation, CotTextView::prepare(JSONFormatter::prettyPrintUtf8(
                                       QByteArrayView(partBytes_), u"  ", parseUnicode)));
    return true;
}

void JSONEditorViewController::showTextPart(const QString& text, bool jsonMode)
{
    loadView();
    ++generation_;
    controller_->jsonMode = jsonMode;
    partBytes_.clear();
    wholeAwaited_ = true;
    if (embeddedInScrollView && !jsonMode) {
        // Shown as a big text's lines are: a big whole that begins with
        // them (setTextBytes) continues them in place.
        partBytes_ = text.toUtf8();
        showLazily(generation_, PlainLines::fromText(text), false, true);
        return;
    }
    showPart(CotTextView::prepare(text));
}

void JSONEditorViewController::showText(const QString& text)
{
    showText(CotTextView::prepare(text));
}

void JSONEditorViewController::showText(CotTextView::PreparedText prepared)
{
    wholeShown_ = true;
    leaveLazyPart();
    showing_ = true;
    // The formatted text is the initial value itself, not a copy of it.
    shownIsInitial_ =
        initialValue_ && (initialValue_->isSharedWith(prepared.given) || prepared.given == *initialValue_);
    initialRawLength_ = -1;
    controller_->setString(std::move(prepared));
    showing_ = false;
    measureInitial();
    restorePlaceWhenShown();
}

void JSONEditorViewController::measureInitial()
{
    CotTextView* view = controller_->textView();
    if (view && !view->isLoading() && shownIsInitial_)
        initialRawLength_ = view->editedWhileLoading() ? view->loadedTextLength() + 1 : view->document()->characterCount();
    updateHeight();
}

QByteArray JSONEditorViewController::givenContent() const
{
    return givenBytes_.isNull() ? given_.toUtf8() : givenBytes_;
}

void JSONEditorViewController::getContent(ContentCompletion completion)
{
    // Shown lazily: never edited.
    if (lazyView_) {
        completion(givenContent());
        return;
    }
    // Nothing of the content given is shown yet (at most a first part of
    // it): it is the content.
    if (formatting_) {
        completion(givenContent());
        return;
    }
    if (!isFormatted_) {
        completion(controller_->string().toUtf8());
        return;
    }
    if (!contentChanged()) {
        // Unedited: the value as it came, not a re-minified copy of it.
        completion(givenContent());
        return;
    }
    const QString text = controller_->string();
    const WeakSelf self(this);
    startInThreadPool([self, text, completion = std::move(completion)]() mutable {
        // A control character outside strings has no JSON form: the value
        // is not written, and the user learns where it is.
        QString refusal;
        QByteArray bytes;
        if (const qsizetype at = JSONFormatter::controlOutsideLiterals(text); at >= 0) {
            refusal = controlRefusal(text, at);
        } else {
            // A line break, tab or other control character the user typed
            // inside a string is part of the string, as the screen shows it.
            bytes = JSONFormatter::minifyEscapingStringControls(text).toUtf8();
        }
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, bytes = std::move(bytes), refusal = std::move(refusal),
                               completion = std::move(completion)] {
                if (!self) return;
                if (refusal.isEmpty()) {
                    completion(bytes);
                    return;
                }
                emit self->contentRefused(refusal);
                completion(std::nullopt);
            }),
            Qt::QueuedConnection);
    });
}

QString JSONEditorViewController::controlRefusal(QStringView text, qsizetype at)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < at; ++i) {
        // CR LF is one break.
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))) ++line;
    }
    const QString code = QStringLiteral("U+%1").arg(uint(text[at].unicode()), 4, 16, QLatin1Char('0')).toUpper();
    return tr("Line %1 holds a control character (%2) outside any string. JSON can hold one only inside a "
              "string, where it is saved as its escape: delete it or move it into a string.")
        .arg(line)
        .arg(code);
}

std::optional<EditorPlace> JSONEditorViewController::place() const
{
    // Not shown yet: the place given still holds.
    if (placeToRestore_) return placeToRestore_;
    if (pendingPlace_) {
        const Place& at = *pendingPlace_;
        EditorPlace place;
        place.selections.push_back({{at.anchorLine, at.anchorColumn}, {at.line, at.column}});
        place.firstLine = at.firstVisibleLine;
        return place;
    }
    if (lazyView_) {
        if (lazyPart_) return std::nullopt;
        EditorPlace place;
        place.selections.push_back(
            {{lazyView_->anchor().line, lazyView_->anchor().column}, {lazyView_->caret().line, lazyView_->caret().column}});
        place.firstLine = lazyView_->verticalScrollBar()->value();
        place.horizontal = lazyView_->horizontalScrollBar()->value();
        return place;
    }
    const CotTextView* view = controller_->textView();
    if (!view || !wholeShown_ || view->isLoading()) return std::nullopt;
    // Formatted JSON may come back formatted anew (a save read back).
    return placeOf(*view, isFormatted_);
}

void JSONEditorViewController::setPlace(const EditorPlace& place)
{
    placeToRestore_ = place;
    restorePlaceWhenShown();
}

void JSONEditorViewController::typeWhenShown(HeldInput typed)
{
    typedBeforeShown_.prepend(std::move(typed));
    typeWhenShownNow();
}

void JSONEditorViewController::typeWhenShownNow()
{
    if (typedBeforeShown_.isEmpty()) return;
    // The caret goes where the user was first.
    if (placeToRestore_ && !placeToRestore_->selections.empty()) return;
    if (lazyView_) {
        // A big text takes them as its keys: the first that edits has the
        // code editor prepared, which takes that one and the rest.
        if (lazyPart_ || pendingPlace_) return;
        if (editable_) typedBeforeShown_.typeInto(lazyView_);
        typedBeforeShown_.take();
        return;
    }
    CotTextView* view = controller_->textView();
    if (!view || !wholeShown_ || view->isLoading()) return;
    // A text the editor cannot keep exactly stays read-only, with a notice
    // that says why.
    if (editable_ && !view->isReadOnly()) typedBeforeShown_.typeInto(view);
    typedBeforeShown_.take();
}

void JSONEditorViewController::restorePlaceWhenShown()
{
    // Keys typed before the text showed follow the place.
    const auto typeAfter = qScopeGuard([this] { typeWhenShownNow(); });
    if (!placeToRestore_ || placeToRestore_->selections.empty()) return;
    if (lazyView_) {
        // A first part alone, or the editor being prepared: later.
        if (lazyPart_ || pendingPlace_) return;
        const EditorPlace place = *std::exchange(placeToRestore_, std::nullopt);
        const EditorPlace::Selection& main = place.selections[std::min(place.main, place.selections.size() - 1)];
        lazyView_->setSelection({main.anchor.line, main.anchor.column}, {main.caret.line, main.caret.column});
        lazyView_->verticalScrollBar()->setValue(int(std::min<qsizetype>(place.firstLine, INT_MAX)));
        lazyView_->horizontalScrollBar()->setValue(place.horizontal);
        return;
    }
    CotTextView* view = controller_->textView();
    if (!view || !wholeShown_ || view->isLoading()) return;
    restorePlace(*view, *std::exchange(placeToRestore_, std::nullopt));
}

void JSONEditorViewController::setEditable(bool editable)
{
    editable_ = editable;
    controller_->setEditable(editable);
}

bool JSONEditorViewController::takesEdits() const
{
    if (lazyView_) return editable_ && !wholeAwaited_;
    const CotTextView* view = controller_->textView();
    return view && !view->isReadOnly();
}

bool JSONEditorViewController::contentChanged() const
{
    if (lazyView_) return false;
    // Bytes given count as unchanged before their formatted text is made.
    if (!initialValue_ && givenBytes_.isNull()) return true;
    if (const CotTextView* view = controller_->textView(); view && view->isLoading())
        return view->editedWhileLoading();
    if (const CotTextView* view = controller_->textView(); view && initialRawLength_ >= 0) {
        if (!view->document()->isModified()) return false;
        if (view->document()->characterCount() != initialRawLength_) return true;
        // The same length again: compare only where the edits were.
        if (const auto unchanged = view->unchangedSinceLoad()) return !*unchanged;
    }
    if (!initialValue_) return true;
    return controller_->string() != *initialValue_;
}

void JSONEditorViewController::textDidChange()
{
    const CotTextView* view = controller_->textView();
    if (showing_ || (view->isLoading() && (view->isAppendingSlice() || !view->editedWhileLoading()))) return;
    if (delegate_) delegate_->onContentChange(contentChanged());
    updateHeight();
}

void JSONEditorViewController::updateHeight()
{
    if (embeddedInScrollView) return;
    CotTextView* view = controller_->textView();
    if (!view) return;
    if (const auto height = view->contentHeight()) view->setFixedHeight(int(*height));
}

}  // namespace dravo
