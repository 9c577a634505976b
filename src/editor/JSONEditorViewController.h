#pragma once

#include "editor/CotTextView.h"
#include "editor/Editor.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace dravo {

class CotViewController;

// The text editor the value formatter selector embeds for the viewers
// "Plain" and "JSON". In JSON mode, with "autoFormatJSON" on, a JSON object
// or array is pretty-printed off the main thread before it is shown (a value
// of many megabytes shows its first formatted lines while the whole is
// formatted), and minified again off the main thread when the content is
// read back, so the formatting never reaches the stored value; an unedited
// content is read back exactly as it was given. Text that is not JSON (a lone scalar included) is
// shown and read back as written. Tells its delegate whether the text differs
// from the text it was given; outside a scroll view its height follows its
// content.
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

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showText(const QString& text);
    void showText(CotTextView::PreparedText prepared);
    void formatted(quint64 generation, CotTextView::PreparedText prepared, bool isJSON, bool keepAsInitial);
    void firstPartFormatted(quint64 generation, CotTextView::PreparedText part);
    void showPart(CotTextView::PreparedText part);
    QByteArray givenContent() const;
    void textDidChange();
    void measureInitial();
    bool contentChanged() const;
    void updateHeight();

    CotViewController* controller_;
    EditorDelegate* delegate_ = nullptr;
    std::optional<QString> initialValue_;
    // The content as given, read back while the text is unedited: a text,
    // or UTF-8 bytes (setJSONBytes) and what keeps them.
    QString given_;
    QByteArray givenBytes_;
    std::shared_ptr<const void> givenKeeper_;
    // The bytes whose formatted text showJSONPart shows, until the whole comes.
    QByteArray partBytes_;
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
    // Set when the editor goes: its formatting jobs stop early.
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace dravo
