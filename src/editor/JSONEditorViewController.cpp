#include "editor/JSONEditorViewController.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/EditorFont.h"
#include "editor/JSONSyntax.h"
#include "encoding/JSONFormatter.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace dravo {


JSONEditorViewController::JSONEditorViewController(QWidget* parent)
    : QWidget(parent), controller_(new CotViewController(this))
{
    setObjectName(QStringLiteral("jsonEditorViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_);
}

JSONEditorViewController::~JSONEditorViewController()
{
    released_->store(true);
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
    setFocusProxy(controller_->textView());
    connect(controller_->textView(), &QPlainTextEdit::textChanged, this, &JSONEditorViewController::textDidChange);
    connect(controller_->textView(), &CotTextView::loadFinished, this, [this] {
        measureInitial();
        // Edits made while the text loaded were reported as changes; with
        // the whole text in, the change is told exactly.
        if (controller_->textView()->editedWhileLoading() && delegate_) delegate_->onContentChange(contentChanged());
    });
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

void JSONEditorViewController::setContent(const QString& text, bool jsonMode, bool keepAsInitial,
                                          std::optional<bool> isContainer)
{
    const quint64 generation = ++generation_;
    if (keepAsInitial) initialValue_ = text;
    // A first part shown may have been formatted; this text is as it comes.
    isFormatted_ = false;
    partBytes_.clear();
    given_ = text;
    givenBytes_.clear();
    givenKeeper_.reset();
    controller_->jsonMode = jsonMode;
    SettingsStore& settings = SettingsStore::standard();
    if (!jsonMode || !settings.boolean(QString::fromLatin1(SettingsKeys::autoFormatJSON))) {
        showText(text);
        return;
    }
    const bool parseUnicode = settings.boolean(QStringLiteral("parseUnicodeSequence"));
    formatting_ = true;
    QPointer<JSONEditorViewController> self(this);
    // Checking and formatting a value of many megabytes takes a while: both
    // run off the main thread, which only shows the result.
    QThreadPool::globalInstance()->start([self, text, parseUnicode, generation, keepAsInitial, isContainer] {
        const bool isJSON = isContainer ? *isContainer : isJSONContainer(text);
        if (isJSON && text.size() > formatInPartsThreshold) {
            // The first lines go to the view at once; the whole follows.
            if (const qsizetype end = JSONFormatter::pieceEnd(text, firstPartLength); end > 0) {
                CotTextView::PreparedText part =
                    CotTextView::prepare(JSONFormatter::prettyPrint(QStringView(text).left(end), u"  ", parseUnicode));
                QMetaObject::invokeMethod(
                    qApp,
                    [self, part = std::move(part), generation]() mutable {
                        if (self) self->firstPartFormatted(generation, std::move(part));
                    },
                    Qt::QueuedConnection);
            }
        }
        // The passes the text view makes over a text before showing it are
        // made here too, so the main thread only puts in the first slice.
        CotTextView::PreparedText result =
            CotTextView::prepare(isJSON ? JSONFormatter::prettyPrint(text, u"  ", parseUnicode) : text);
        QMetaObject::invokeMethod(
            qApp,
            [self, result = std::move(result), isJSON, generation, keepAsInitial]() mutable {
                if (self) self->formatted(generation, std::move(result), isJSON, keepAsInitial);
            },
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
    initialValue_.reset();
    given_.clear();
    givenBytes_ = utf8;
    givenKeeper_ = keeper;
    controller_->jsonMode = true;
    const bool parseUnicode = SettingsStore::standard().boolean(QStringLiteral("parseUnicodeSequence"));
    // A first part shown already (showJSONPart) is the whole's when the
    // bytes begin with its bytes: it stays until the whole continues it.
    const bool partStays = !partBytes_.isEmpty() && utf8.startsWith(partBytes_);
    partBytes_.clear();
    formatting_ = !partStays;
    QPointer<JSONEditorViewController> self(this);
    QThreadPool::globalInstance()->start([self, utf8, keeper = std::move(keeper), parseUnicode, generation,
                                          released = released_, partStays] {
        if (!partStays && utf8.size() > formatInPartsThreshold) {
            // The first lines go to the view at once; the whole follows.
            if (const qsizetype end = JSONFormatter::pieceEnd(QByteArrayView(utf8), firstPartLength); end > 0) {
                CotTextView::PreparedText part = CotTextView::prepare(
                    JSONFormatter::prettyPrintUtf8(QByteArrayView(utf8).first(end), u"  ", parseUnicode));
                QMetaObject::invokeMethod(
                    qApp,
                    [self, part = std::move(part), generation]() mutable {
                        if (self) self->firstPartFormatted(generation, std::move(part));
                    },
                    Qt::QueuedConnection);
            }
        }
        // An editor that went meanwhile stops the formatting: what it holds
        // goes now rather than once a text nobody shows is made.
        QString pretty = JSONFormatter::prettyPrintUtf8(QByteArrayView(utf8), u"  ", parseUnicode, released.get());
        if (released->load()) return;
        CotTextView::PreparedText result = CotTextView::prepare(std::move(pretty));
        QMetaObject::invokeMethod(
            qApp,
            [self, result = std::move(result), generation]() mutable {
                if (self) self->formatted(generation, std::move(result), true, true);
            },
            Qt::QueuedConnection);
    });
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

void JSONEditorViewController::firstPartFormatted(quint64 generation, CotTextView::PreparedText part)
{
    if (generation != generation_) return;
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
}

bool JSONEditorViewController::showJSONPart(const QByteArray& utf8)
{
    const qsizetype end = JSONFormatter::pieceEnd(QByteArrayView(utf8), firstPartLength);
    if (end <= 0) return false;
    loadView();
    controller_->jsonMode = true;
    partBytes_ = utf8.first(end);
    const bool parseUnicode = SettingsStore::standard().boolean(QStringLiteral("parseUnicodeSequence"));
    // A few dozen kilobytes: formatted here, so they show with the editor.
    firstPartFormatted(++generation_, CotTextView::prepare(JSONFormatter::prettyPrintUtf8(
                                          QByteArrayView(partBytes_), u"  ", parseUnicode)));
    return true;
}

void JSONEditorViewController::showTextPart(const QString& text, bool jsonMode)
{
    loadView();
    ++generation_;
    controller_->jsonMode = jsonMode;
    partBytes_.clear();
    showPart(CotTextView::prepare(text));
}

void JSONEditorViewController::showText(const QString& text)
{
    showText(CotTextView::prepare(text));
}

void JSONEditorViewController::showText(CotTextView::PreparedText prepared)
{
    showing_ = true;
    // The formatted text is the initial value itself, not a copy of it.
    shownIsInitial_ =
        initialValue_ && (initialValue_->isSharedWith(prepared.given) || prepared.given == *initialValue_);
    initialRawLength_ = -1;
    controller_->setString(std::move(prepared));
    showing_ = false;
    measureInitial();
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
    QPointer<JSONEditorViewController> self(this);
    QThreadPool::globalInstance()->start([self, text, completion = std::move(completion)]() mutable {
        QByteArray bytes = JSONFormatter::minify(text, false).toUtf8();
        QMetaObject::invokeMethod(
            qApp,
            [self, bytes = std::move(bytes), completion = std::move(completion)] {
                if (self) completion(bytes);
            },
            Qt::QueuedConnection);
    });
}

void JSONEditorViewController::setEditable(bool editable)
{
    controller_->setEditable(editable);
}

bool JSONEditorViewController::contentChanged() const
{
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
