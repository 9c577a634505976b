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

namespace {
// Where the text can be cut so that the pretty-printed text before the cut
// begins the pretty-printed whole: before a comma outside string literals
// (read as the formatter reads them), at or after `from`; -1 when there is
// none. The formatter's output up to such a comma never depends on what
// follows it.
qsizetype partEnd(QStringView text, qsizetype from)
{
    bool inLiteral = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (inLiteral) {
            // A line break ends a literal even after a reverse solidus.
            if (c >= 0x0A && c <= 0x0D)
                inLiteral = escaped = false;
            else if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inLiteral = false;
        } else if (c == u'"') {
            inLiteral = true;
        } else if (c == u',' && i >= from) {
            return i;
        }
    }
    return -1;
}
}  // namespace

JSONEditorViewController::JSONEditorViewController(QWidget* parent)
    : QWidget(parent), controller_(new CotViewController(this))
{
    setObjectName(QStringLiteral("jsonEditorViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller_);
}

JSONEditorViewController::~JSONEditorViewController() = default;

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
    given_ = text;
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
            if (const qsizetype end = partEnd(text, firstPartLength); end > 0) {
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
    showing_ = true;
    shownIsInitial_ = false;
    initialRawLength_ = -1;
    controller_->setStringPart(std::move(part));
    showing_ = false;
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

void JSONEditorViewController::getContent(ContentCompletion completion)
{
    if (!isFormatted_) {
        completion(controller_->string().toUtf8());
        return;
    }
    if (!contentChanged()) {
        // Unedited: the value as it came, not a re-minified copy of it.
        completion(given_.toUtf8());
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
    if (!initialValue_) return true;
    if (const CotTextView* view = controller_->textView(); view && view->isLoading())
        return view->editedWhileLoading();
    if (const CotTextView* view = controller_->textView(); view && initialRawLength_ >= 0) {
        if (!view->document()->isModified()) return false;
        if (view->document()->characterCount() != initialRawLength_) return true;
        // The same length again: compare only where the edits were.
        if (const auto unchanged = view->unchangedSinceLoad()) return !*unchanged;
    }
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
