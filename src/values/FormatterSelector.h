#pragma once

#include "editor/Editor.h"
#include "model/ContentRule.h"
#include "model/EncoderMenu.h"
#include "values/ValuePrompts.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace dravo {

class EncoderScriptRun;
struct EncoderScriptAlert;
struct EncoderScriptResult;

// The value editor a single-value view embeds: decodes the stored bytes with
// an encoder (none or a built-in), shows them in a viewer ("Plain" and "JSON":
// the text editor; "Hex": the hex editor), tells its delegate whether the
// user changed them, and encodes the edited bytes back for a save. A content
// rule may prefer a viewer and an encoder; otherwise both are detected.
// Enabled encoder scripts follow the built-ins in the encoder pop-up; they
// run as child processes (encoding/EncoderScript).
// Decoding and the UTF-8 and JSON checks of a value run off the main thread;
// a result that belongs to an earlier value or pick is dropped.
class FormatterSelector : public QWidget, public EditorDelegate {
    Q_OBJECT
public:
    enum Viewer { plain = 0, json = 1, hex = 2 };
    // Encoder pop-up: 0 "None", 1 a separator, then the built-ins in order,
    // then (when enabled scripts exist) a separator and the scripts.
    static constexpr int firstBuiltInIndex = 2;

    explicit FormatterSelector(ValuePrompts prompts, QWidget* parent = nullptr);
    ~FormatterSelector() override;

    FormatterSelectorDelegate* delegate = nullptr;
    ContentRulePtr matchedRule;
    bool isEditable = true;

    // How the host wants its editors; each editor made after a change takes
    // them (set them before the first value is shown).
    bool enableLineNumberView = true;          // a gutter beside the text, offsets beside the hex
    bool smallFontSize = false;                // the small editor font
    bool embeddedInScrollView = true;          // false: no scroll bars, the text view as tall as its text
    bool shouldClearSelectionWhenBlur = false; // the text view drops its selection when it loses focus
    bool isInline = false;                     // compact look; applied by updateInlineAppearance
    // Frameless pop-ups and dimmed captions when isInline, framed pop-ups and
    // plain captions otherwise.
    void updateInlineAppearance();

    // The connection whose encoder settings the config button opens; the
    // button is hidden without one.
    void setConfigId(const QString& configId);
    const QString& configId() const { return configId_; }
    // Opens the connection's settings on its "Content Rules" tab; set by the
    // application (the settings sheets live in a higher layer).
    static std::function<void(QWidget* parent, const QString& configId)>& encoderSettingsOpener();
    void manageEncoders();

    // A widget left of the pop-ups (a host's caption).
    void setLeadingWidget(QWidget* widget);
    // For a narrow host (the row sidebar): the pop-ups one below the other,
    // each as wide as its longest title while there is room and narrower
    // (down to a few characters) when there is not. Call before
    // setLeadingWidget.
    void stackPopups();
    // The area below the pop-ups that holds the editor.
    QWidget* editorContainer() const;

    // Shows a stored value from the start (keeps the user's encoder pick).
    // keeper: what owns the bytes when the array only views them (see
    // ValueBytes.h); the selector and its editors hold it while they use them.
    void setOriginalData(const QByteArray& bytes, std::shared_ptr<const void> keeper = {});
    // The first bytes of a long value whose whole comes later
    // (setOriginalData, reloadContent), shown at once and read-only in the
    // viewer they select (a rule's preferred viewer, or JSON, Plain or Hex as
    // they look). The whole goes on in that editor when it is shown in the
    // same viewer (its text continues the lines shown when it begins with
    // them and replaces them otherwise) and replaces the editor otherwise.
    // Nothing is shown over an editor, or when an encoder is picked or
    // preferred (a part cannot be decoded).
    void showFirstPart(const QByteArray& part);
    // Shows another value whose bytes are all at hand (setOriginalData,
    // reloadContent): a value of a megabyte or more replaces the editor shown
    // at once with its first bytes (showFirstPart) while it is decoded.
    void showValue(const QByteArray& bytes, std::shared_ptr<const void> keeper = {});
    // How much of such a value shows first.
    static constexpr qsizetype firstPartLength = 128 * 1024;
    // How a reload picks the viewer: by the rule or detection, or the viewer
    // shown now (the value read back after a save of its own), when that
    // viewer can show the new value.
    enum class ViewerChoice { automatic, keepShown };
    void reloadContent(ViewerChoice choice = ViewerChoice::automatic);

    // The user's pick in a pop-up (the pop-ups call these too).
    void userSwitchViewer(int index);
    void userSwitchEncoder(int index);

    // The edited content encoded by the encoder in force; none (after an
    // alert) when encoding fails. Not called when there is no editor.
    void encodeEditorContent(std::function<void(std::optional<QByteArray>)> completion);

    // The focus goes into the editor; while there is none yet, the
    // selector holds it and hands it to the editor it shows next. Keys
    // typed meanwhile (input-method commits too) are kept and go in at
    // that editor's caret once it shows the whole value.
    void takeFocus();
    // Keys typed for this value elsewhere before its editor was ready (a
    // host that held the focus for it): they go in as the selector's own.
    void keepTyping(HeldInput typed);
    // The keys kept for the editor to come; the selector keeps none.
    HeldInput takeTyping();

    // Where the user is in the editor (selections, scroll); the place kept
    // for the next editor while there is none.
    std::optional<EditorPlace> editorPlace() const;
    // The next editor that shows the whole value takes `place` (clamped to
    // its content). reloadContent keeps the place of the editor it replaces
    // this way by itself; a host that builds a new selector in place of one
    // the user worked in hands the old one's place over.
    void keepPlace(const EditorPlace& place) { placeToKeep_ = place; }
    // Counts the user's edits of the content (any editor, any viewer): a
    // host tells typing made since a moment from the count then.
    quint64 editRevision() const { return editRevision_; }
    // The stored value is `bytes` now, but the editor holds typing made
    // since (a save of earlier typing was read back): the editor stays as
    // it is and counts as changed; a later reload, or another viewer or
    // encoder the user picks, shows `bytes`.
    void keepTypingOver(const QByteArray& bytes, std::shared_ptr<const void> keeper = {});

    bool hasChanged() const { return hasChanged_; }
    int viewerIndex() const { return viewerIndex_; }
    int encoderIndex() const { return encoderIndex_; }
    Editor* editor() const { return editor_; }
    QWidget* editorWidget() const;
    // Whether a decode is running.
    bool isDecoding() const { return decoding_; }
    // Whether keys typed wait for an editor: the one being prepared for the
    // read-only view of a large value, or the one of the value being read;
    // they go in once it is ready.
    bool isPreparingEditor() const;
    // May view the stored value's bytes: valid while this selector lives.
    const std::optional<QByteArray>& decodedData() const { return decodedData_; }

    // Built-in id of an encoder pop-up index; none for "None".
    static std::optional<QString> encoderIdAt(int index);
    static int encoderIndexOf(const QString& id);
    // The encoder of a pop-up index (scripts included); none for separators.
    std::optional<Encoder> encoderAt(int index) const;
    // The pop-up index of an encoder; none when the pop-up does not offer it
    // (a script that is no longer enabled).
    std::optional<int> indexOfEncoder(const Encoder& encoder) const;

signals:
    // A decode finished and its editor is in place.
    void contentShown();

    // EditorDelegate
public:
    void onContentChange(bool changed) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    struct Decoded;
    void startDecodeAt(int encoderIndex, bool programmatic);
    void startDecode(std::optional<QString> encoderId, int encoderIndex, bool programmatic, bool detect);
    void startScriptDecode(const QString& script, int encoderIndex, bool programmatic);
    void finishScriptDecode(quint64 generation, int encoderIndex, bool programmatic, const EncoderScriptResult& run);
    void analyseOffThread(quint64 generation, Decoded result);
    void finishDecode(quint64 generation, const Decoded& result);
    void encodeWithScript(const QString& script, const QByteArray& content,
                          std::function<void(std::optional<QByteArray>)> completion);
    void showScriptAlert(const EncoderScriptAlert& alert);
    void chooseViewer();
    void autoViewer();
    void showViewer(int index);
    void switchViewerTo(int index);
    void showHex(bool continuesPart);
    // A text editor set up as this selector's host wants it, without content.
    class JSONEditorViewController* makeTextEditor();
    void installEditor(QWidget* widget, Editor* editor);
    // The editor goes (later: it may be on the stack).
    void removeEditor();
    void setChanged(bool changed);
    // Hands the place kept to `editor`, which shows the whole value.
    void restoreKeptPlace(Editor* editor);
    // Hands the keys kept to `editor`, which shows the whole value.
    void typeKeptInto(Editor* editor);

    ValuePrompts prompts_;
    QLabel* viewerLabel_;
    QLabel* encoderLabel_;
    QComboBox* viewerButton_;
    QComboBox* encoderButton_;
    QPushButton* configButton_;
    QHBoxLayout* bar_;
    std::vector<EncoderMenuItem> encoderMenu_;
    QString configId_;
    QPointer<EncoderScriptRun> scriptRun_;
    QWidget* editorContainer_;
    QLabel* statusLabel_;
    // The editor widget and its Editor face (one object); the widget may go
    // with a parent before the selector does.
    QPointer<QWidget> editorWidget_;
    Editor* editor_ = nullptr;

    std::optional<QByteArray> originalData_;
    std::shared_ptr<const void> originalKeeper_;
    std::optional<QByteArray> decodedData_;
    std::shared_ptr<const void> decodedKeeper_;
    // Worked out off the main thread with the decode: whether the decoded
    // bytes are UTF-8, their text (for a long JSON container only once a
    // viewer other than the formatting JSON viewer needs it), and whether
    // they are a JSON container.
    bool decodedIsText_ = false;
    std::optional<QString> decodedText_;
    bool decodedIsJSON_ = false;

    int viewerIndex_ = 0;
    int encoderIndex_ = 0;
    // The encoder of the decode shown ("Switch Anyway" changes encoderIndex_ only).
    int decodedEncoderIndex_ = 0;
    bool hasChanged_ = false;
    bool forcedSwitched_ = false;
    bool viewerChanged_ = false;
    bool encoderChanged_ = false;
    bool decoding_ = false;
    // The viewer a reload keeps (ViewerChoice::keepShown) once its decode is in.
    std::optional<int> keptViewer_;
    // The viewer of the first part shown (showFirstPart) until the whole is.
    std::optional<int> partViewer_;
    quint64 generation_ = 0;
    std::optional<EditorPlace> placeToKeep_;
    // Typed while the selector held the focus for the editor to come.
    HeldInput typing_;
    quint64 editRevision_ = 0;
    // editRevision_ when reloadContent last began.
    quint64 revisionAtReload_ = 0;
    // keepTypingOver: the editor's typing stands over a value it was not
    // given (decodedData_ is that value's forerunner).
    bool typingOverValue_ = false;
};

} // namespace dravo
