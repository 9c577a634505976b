#pragma once

#include "editor/CotTextView.h"
#include "editor/Editor.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace dravo {

class CotViewController;
class LazyLineView;
class LazyLines;

// The text editor the value formatter selector embeds for the viewers
// "Plain" and "JSON". In JSON mode, with "autoFormatJSON" on, a JSON object
// or array is pretty-printed off the main thread before it is shown (a value
// of many megabytes shows its first formatted lines while the whole is
// formatted), and minified again off the main thread when the content is
// read back, so the formatting never reaches the stored value (a line break,
// tab or other control character typed inside a string stays in it, as its
// escape such as \n; one outside the strings, which JSON cannot write,
// refuses the content with a reason); an unedited
// content is read back exactly as it was given. Text that is not JSON (a lone scalar included) is
// shown and read back as written. Tells its delegate whether the text differs
// from the text it was given; outside a scroll view its height follows its
// content.
//
// A big text (isBigText) is not put in a document: a LazyLineView shows it,
// read-only, from a source that makes its lines when they are drawn
// (JSONLines from the bytes or the text's UTF-8 for formatted JSON,
// PlainLines otherwise). When the user tries to change it, the text is put
// in the code editor as any text is (prepared off the main thread, then in
// slices), while the lazy view stays, says that the editor is being
// prepared and keeps what is typed meanwhile; once the whole text is in, the
// editor takes the lazy view's place with the selection, the first line in
// sight and the zoom the lazy view had (and the focus, when the lazy view
// still has it), and the keys typed since the edit request (the one that
// asked first) go in there.
class JSONEditorViewController : public QWidget, public Editor {
    Q_OBJECT
public:
    explicit JSONEditorViewController(QWidget* parent = nullptr);
    ~JSONEditorViewController() override;

    // Set before the view is built.
    bool smallFontSize = false;
    bool enableLineNumberView = true;
    bool embeddedInScrollView = true;

    // Shows a text, once per editor. keepAsInitial: the text (or its
    // formatted form) counts as unchanged. isContainer: whether the text is
    // one JSON object or array, when the caller has checked it already (a
    // check of a long text takes a while).
    void setContent(const QString& text, bool jsonMode, bool keepAsInitial,
                    std::optional<bool> isContainer = std::nullopt);
    // Shows, in JSON mode and counted as unchanged, the valid UTF-8 bytes
    // of one JSON object or array (the caller checked both) formatted off
    // the main thread straight from the bytes: a value of many megabytes is
    // never held as a whole text beside its formatted form. Unedited, it
    // reads back as these bytes. `keeper` keeps bytes that the array only
    // views alive while the editor or its formatting needs them. Only while
    // autoFormatsJSON(); once per editor.
    void setJSONBytes(const QByteArray& utf8, std::shared_ptr<const void> keeper);
    // Shows valid UTF-8 bytes as they are written (jsonMode: in the JSON
    // viewer, as text that is not a JSON container), counted as unchanged:
    // a big text from the bytes, lazily, without a text of its own; any
    // other as setContent shows the text of the bytes (made off the main
    // thread). Unedited, it reads back as these bytes; `keeper` as for
    // setJSONBytes. Once per editor.
    void setTextBytes(const QByteArray& utf8, std::shared_ptr<const void> keeper, bool jsonMode);
    // Whether JSON is shown formatted (the "autoFormatJSON" setting).
    static bool autoFormatsJSON();
    // The beginning of a long value, shown at once while its whole is on its
    // way; the whole (setJSONBytes, setContent) continues these lines when
    // it begins with them and replaces them otherwise. Read-only until then.
    // showJSONPart formats valid UTF-8 bytes that begin a JSON container up
    // to a place where that formatted text begins the whole's, and shows
    // nothing (false) when they hold none; showTextPart shows a text as it is.
    bool showJSONPart(const QByteArray& utf8);
    void showTextPart(const QString& text, bool jsonMode);

    // Editor
    EditorDelegate* delegate() const override { return delegate_; }
    void setDelegate(EditorDelegate* delegate) override { delegate_ = delegate; }
    void getContent(ContentCompletion completion) override;
    void setEditable(bool editable) override;
    std::optional<EditorPlace> place() const override;
    void setPlace(const EditorPlace& place) override;
    void typeWhenShown(HeldInput typed) override;
    bool holdsTypingForContent() const override { return !typedBeforeShown_.isEmpty(); }

    void loadView();
    CotViewController* controller() const { return controller_; }
    bool isFormatted() const { return isFormatted_; }
    const std::optional<QString>& initialValue() const { return initialValue_; }
    // Whether a formatting run is still on its way before any of its text
    // shows. A value of many megabytes shows its first lines as soon as they
    // are formatted; the text view then counts as loading until the whole
    // formatted text is in.
    bool isFormatting() const { return formatting_; }
    // Values longer than this (in code units) are formatted in two runs: the
    // first firstPartLength code units or so, shown at once, then the whole.
    static constexpr qsizetype formatInPartsThreshold = CotTextView::progressiveLoadThreshold;
    static constexpr qsizetype firstPartLength = 32 * 1024;

    // Whether a text of this many lines and code units is shown lazily: a
    // text view would have to free a document that big on the thread pool.
    static bool isBigText(qsizetype lines, qsizetype length);
    // The view of the big text shown, until the code editor takes its place;
    // none otherwise.
    LazyLineView* lazyView() const { return lazyView_; }
    // Whether the lazy view shows only the first lines of formatted bytes
    // yet (see setJSONBytes); the whole follows.
    bool showsLazyPart() const { return lazyPart_; }
    // Whether the text shown takes the user's edits: an editable code view,
    // or a lazy view of a whole text that an edit request opens for editing.
    bool takesEdits() const;
    // Puts the big text shown lazily in the code editor, the caret at a
    // line and column (see the class comment); nothing when the editor is
    // not editable or already on its way.
    void startEditing(qsizetype line, qsizetype column);
    // Whether the code editor is being prepared to take the lazy view's
    // place (startEditing); the notice that says so shows meanwhile.
    bool isPreparingEditor() const { return pendingPlace_.has_value(); }
    QWidget* preparingNotice() const { return preparingNotice_; }

signals:
    // A first part is shown (lazily or in the code editor), its whole to
    // follow. The whole may come in the same turn of the event loop.
    void firstPartShown();
    // getContent gives no content, for the reason told: edited JSON holds a
    // control character outside its strings, which JSON cannot write.
    void contentRefused(const QString& reason);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text or bytes given, shown lazily when big and `lazyAllowed`, in
    // the code editor otherwise.
    void showGivenText(quint64 generation, bool lazyAllowed);
    // Shows the bytes given; `partStays`: the first part shown begins them
    // and stays until they continue it.
    void showGivenBytes(quint64 generation, bool lazyAllowed, bool partStays = false);
    // `part`: the lines of a first part, the whole's to follow.
    void showLazily(quint64 generation, std::shared_ptr<const LazyLines> lines, bool formattedJSON,
                    bool part = false);
    // Shows the lines on the main thread (from a pool thread), unless the
    // editor went meanwhile.
    // Takes bytes given whole (dropping a lazy view unless a first part
    // shown lazily begins them); whether the first part shown begins them.
    bool takeWholeBytes(const QByteArray& utf8, std::shared_ptr<const void> keeper);
    // The editor as the work it hands to Qt's thread pool knows it: only the
    // work's reply looks at it, on the main thread, and only while the editor
    // stands. Not a QPointer: Qt's own code counts a QPointer's count down
    // too, unseen by ThreadSanitizer, so a copy let go of on a pool thread
    // (by a job that stops early, or by the job itself once its reply is
    // posted) looks unordered with Qt freeing the count later.
    class WeakSelf {
    public:
        explicit WeakSelf(JSONEditorViewController* editor) : editor_(editor), released_(editor->released_) {}
        explicit operator bool() const { return !released_->load(); }
        JSONEditorViewController* operator->() const { return editor_; }

    private:
        JSONEditorViewController* editor_;
        std::shared_ptr<const std::atomic<bool>> released_;
    };
    static void postLazily(WeakSelf self, quint64 generation,
                           std::shared_ptr<const LazyLines> lines, bool formattedJSON, bool part = false);
    void leaveLazyPart();
    // `view` (the lazy view or the code editor's text view, shown) takes
    // the focus from now on: the focus in this editor goes to it before
    // the view it replaces hides, rather than along the window's chain.
    void showInner(QWidget* view);
    static QString decodedText(const QByteArray& utf8);
    void textBytesDecoded(quint64 generation, QString text);
    // Once the code editor holds the whole text, it takes the lazy view's
    // place, and what was typed meanwhile goes in.
    void placeWhenLoaded();
    void showPreparing(bool preparing);
    // While the code editor is prepared, it shows under the lazy view,
    // which covers it.
    void coverCodeView(bool cover);
    // Hides the lazy view and has it and its source freed (the source on the
    // thread pool).
    void dropLazyView();
    void showText(const QString& text);
    void showText(CotTextView::PreparedText prepared);
    void formatted(quint64 generation, CotTextView::PreparedText prepared, bool isJSON, bool keepAsInitial);
    void firstPartFormatted(quint64 generation, CotTextView::PreparedText part);
    void showPart(CotTextView::PreparedText part);
    QByteArray givenContent() const;
    // Why a text with a control character at `at`, outside its strings,
    // cannot be saved as JSON.
    static QString controlRefusal(QStringView text, qsizetype at);
    void textDidChange();
    void measureInitial();
    bool contentChanged() const;
    void updateHeight();
    // Puts the place given (setPlace) back once the whole text shows.
    void restorePlaceWhenShown();

    CotViewController* controller_;
    EditorDelegate* delegate_ = nullptr;
    std::optional<QString> initialValue_;
    // The content as given, read back while the text is unedited: a text,
    // or UTF-8 bytes (setJSONBytes) and what keeps them.
    QString given_;
    QByteArray givenBytes_;
    std::shared_ptr<const void> givenKeeper_;
    // The bytes that showJSONPart (or, lazily, showTextPart) shows, until
    // the whole comes.
    QByteArray partBytes_;
    // A first part is shown and its whole has not come yet.
    bool wholeAwaited_ = false;
    bool isFormatted_ = false;
    bool formatting_ = false;
    // While a text is being put in the view, its changes are not the user's.
    bool showing_ = false;
    // Raw length of the document when it showed initialValue, or -1; a
    // different length means changed without comparing the texts.
    qsizetype initialRawLength_ = -1;
    bool shownIsInitial_ = false;
    quint64 generation_ = 0;
    bool viewLoaded_ = false;
    bool editable_ = true;
    // Of the last setContent, for showing the text again.
    bool keepAsInitial_ = true;
    std::optional<bool> isContainer_;
    LazyLineView* lazyView_ = nullptr;
    std::shared_ptr<const LazyLines> lazy_;
    // Where the code editor puts the caret and what it shows once it takes
    // the lazy view's place.
    struct Place {
        qsizetype line = 0;
        qsizetype column = 0;
        qsizetype anchorLine = 0;
        qsizetype anchorColumn = 0;
        qsizetype firstVisibleLine = 0;
        qreal scale = 1;
    };
    std::optional<Place> pendingPlace_;
    // Where the user was in the editor this one replaces (setPlace), until
    // the whole text shows.
    std::optional<EditorPlace> placeToRestore_;
    // Typed before the text showed (typeWhenShown): it goes in once the
    // whole text and the place to restore are in.
    HeldInput typedBeforeShown_;
    void typeWhenShownNow();
    QWidget* preparingNotice_ = nullptr;
    bool covering_ = false;
    // Whether the whole text (not only a first part) went to the code editor.
    bool wholeShown_ = false;
    bool lazyPart_ = false;
    // The bytes given are a text's (setTextBytes), not JSON to format.
    bool textBytes_ = false;
    // Set when the editor goes: its formatting jobs stop early.
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace dravo
