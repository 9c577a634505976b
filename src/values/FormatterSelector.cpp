#include "values/FormatterSelector.h"

#include "editor/BinaryEditorViewController.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "editor/JSONSyntax.h"
#include "encoding/AnyDataEncoder.h"
#include "encoding/EncoderScript.h"
#include "model/Encoder.h"
#include "model/InPieces.h"
#include "platform/SettingsStore.h"
#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"
#include "values/ValueBytes.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringDecoder>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include <algorithm>
#include <atomic>
#include <functional>

namespace dravo {

struct FormatterSelector::Decoded {
    bool ok = false;
    bool programmatic = true;
    int encoderIndex = 0;
    QByteArray bytes;
    // Set when bytes view the stored value's bytes.
    BytesKeeper keeper;
    // Whether bytes are UTF-8; their text may be made only when a viewer
    // needs it (see analyse).
    bool isText = false;
    std::optional<QString> text;
    bool isJSON = false;
};

namespace {

// Values at least this long are looked at by several pool threads at once.
constexpr qsizetype parallelAnalysisMinimum = sharedReplyMinimum;

// A leading byte-order mark is kept as U+FEFF (the text editor keeps it, so
// the bytes come back whole).
constexpr auto utf8Flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

// The text of bytes that are UTF-8, with a leading byte-order mark kept as
// U+FEFF (the text editor keeps it, so the bytes come back whole); none
// otherwise. Bytes that are not UTF-8 are told apart before any text is
// made for them. Only values short of parallelAnalysisMinimum get a text
// here: the text editor shows a longer one from its bytes.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    if (!QByteArrayView(bytes).isValidUtf8())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, utf8Flags);
    QString text(decoder.requiredSpace(bytes.size()), Qt::Uninitialized);
    const QChar* end = decoder.appendToBuffer(text.data(), bytes);
    if (decoder.hasError())
        return std::nullopt;
    text.truncate(end - text.constData());
    return text;
}

// Whether the bytes are UTF-8 and a JSON container, and their text. A long
// value's JSON check reads the bytes while other threads check that they
// are UTF-8; the text of a long value is not made here: the text editor
// shows it from the bytes (formatted JSON, or as written), and makes a text
// of them only when it is not big.
void analyse(const QByteArray& bytes, bool& isText, std::optional<QString>& text, bool& isJSON)
{
    if (bytes.size() < parallelAnalysisMinimum) {
        text = utf8Text(bytes);
        isText = text.has_value();
        isJSON = text && isJSONContainer(*text);
        return;
    }
    bool json = false;
    bool utf8 = false;
    alongside([&] { json = isJSONContainer(QByteArrayView(bytes)); }, [&] { utf8 = isUtf8InPieces(QByteArrayView(bytes)); });
    isText = utf8;
    isJSON = isText && json;
    // The text editor makes the text it needs from the bytes (none for a
    // big text, which it shows from the bytes as it draws them).
    text.reset();
}


} // namespace

FormatterSelector::FormatterSelector(ValuePrompts prompts, QWidget* parent)
    : QWidget(parent), prompts_(std::move(prompts))
{
    setObjectName(QStringLiteral("formatterSelector"));
    // Holding the focus for its editor, it takes what an input method commits.
    setAttribute(Qt::WA_InputMethodEnabled);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* bar = new QHBoxLayout;
    bar_ = bar;
    bar->addStretch();
    auto* viewerLabel = new QLabel(tr("Viewer:"), this);
    viewerLabel_ = viewerLabel;
    viewerButton_ = new QComboBox(this);
    viewerButton_->setObjectName(QStringLiteral("viewerButton"));
    viewerButton_->addItems({tr("Plain"), QStringLiteral("JSON"), tr("Hex")});
    auto* encoderLabel = new QLabel(tr("Encoder:"), this);
    encoderLabel_ = encoderLabel;
    encoderButton_ = new QComboBox(this);
    encoderButton_->setObjectName(QStringLiteral("encoderButton"));
    // Read once: pop-up indexes stay those of this list for the selector's life.
    encoderMenu_ = encoderMenu(SettingsStore::standard());
    for (const EncoderMenuItem& item : encoderMenu_) {
        if (item.isSeparator)
            encoderButton_->insertSeparator(encoderButton_->count());
        else
            encoderButton_->addItem(item.title);
    }
    configButton_ = new QPushButton(this);
    configButton_->setObjectName(QStringLiteral("configButton"));
    configButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    configButton_->setToolTip(tr("Encoder settings"));
    configButton_->setFlat(true);
    configButton_->hide();
    bar->addWidget(viewerLabel);
    bar->addWidget(viewerButton_);
    bar->addSpacing(8);
    bar->addWidget(encoderLabel);
    bar->addWidget(encoderButton_);
    bar->addWidget(configButton_);
    layout->addLayout(bar);
    editorContainer_ = new QWidget(this);
    editorContainer_->setObjectName(QStringLiteral("editorContainer"));
    auto* editorLayout = new QVBoxLayout(editorContainer_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    statusLabel_ = new QLabel(editorContainer_);
    statusLabel_->setObjectName(QStringLiteral("selectorStatus"));
    statusLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_->setEnabled(false);
    editorLayout->addWidget(statusLabel_);
    layout->addWidget(editorContainer_, 1);

    updateInlineAppearance();

    connect(viewerButton_, &QComboBox::activated, this, [this](int index) { userSwitchViewer(index); });
    connect(encoderButton_, &QComboBox::activated, this, [this](int index) { userSwitchEncoder(index); });
    connect(configButton_, &QPushButton::clicked, this, [this] { manageEncoders(); });
}

FormatterSelector::~FormatterSelector()
{
    if (editor_ && editorWidget_)
        editor_->setDelegate(nullptr);
    if (scriptRun_)
        scriptRun_->cancel();
    // The editor of a large value leaves much freed memory behind.
    if ((originalData_ && originalData_->size() >= sharedReplyMinimum) ||
        (decodedData_ && decodedData_->size() >= sharedReplyMinimum))
        releaseFreedMemorySoon();
}

void FormatterSelector::updateInlineAppearance()
{
    viewerButton_->setFrame(!isInline);
    encoderButton_->setFrame(!isInline);
    for (QLabel* label : {viewerLabel_, encoderLabel_}) {
        label->setObjectName(label == viewerLabel_ ? QStringLiteral("viewerLabel") : QStringLiteral("encoderLabel"));
        label->setForegroundRole(isInline ? QPalette::PlaceholderText : QPalette::WindowText);
    }
}

void FormatterSelector::setLeadingWidget(QWidget* widget)
{
    bar_->insertWidget(0, widget);
}

void FormatterSelector::stackPopups()
{
    // The row's items go (its stretch and spacing with them); the widgets stay.
    while (QLayoutItem* item = bar_->takeAt(0))
        delete item;
    // Labels of one width, so the pop-ups start at one edge.
    const int labelWidth = std::max(viewerLabel_->sizeHint().width(), encoderLabel_->sizeHint().width());
    for (QComboBox* button : {viewerButton_, encoderButton_}) {
        // The width a few characters need: the least the pop-up takes.
        const QComboBox::SizeAdjustPolicy policy = button->sizeAdjustPolicy();
        button->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        button->setMinimumContentsLength(4);
        const int least = button->minimumSizeHint().width();
        button->setSizeAdjustPolicy(policy);
        button->setMinimumWidth(least);
    }
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    auto addRow = [&](QLabel* label, QComboBox* button, QWidget* extra) {
        auto* row = new QHBoxLayout;
        label->setMinimumWidth(labelWidth);
        row->addWidget(label);
        row->addWidget(button);
        if (extra)
            row->addWidget(extra);
        row->addStretch(1);
        rows->addLayout(row);
    };
    addRow(viewerLabel_, viewerButton_, nullptr);
    addRow(encoderLabel_, encoderButton_, configButton_);
    bar_->addLayout(rows, 1);
}

QWidget* FormatterSelector::editorContainer() const
{
    return editorContainer_;
}

void FormatterSelector::setConfigId(const QString& configId)
{
    configId_ = configId;
    configButton_->setVisible(!configId_.isEmpty());
}

std::function<void(QWidget*, const QString&)>& FormatterSelector::encoderSettingsOpener()
{
    static std::function<void(QWidget*, const QString&)> opener;
    return opener;
}

void FormatterSelector::manageEncoders()
{
    if (configId_.isEmpty() || !window() || !encoderSettingsOpener())
        return;
    encoderSettingsOpener()(window(), configId_);
}

std::optional<Encoder> FormatterSelector::encoderAt(int index) const
{
    return encoderOfMenuItem(&encoderMenu_, index);
}

std::optional<int> FormatterSelector::indexOfEncoder(const Encoder& encoder) const
{
    for (std::size_t i = 0; i < encoderMenu_.size(); ++i)
        if (!encoderMenu_[i].isSeparator && menuItemHasEncoder(encoderMenu_[i], encoder))
            return int(i);
    return std::nullopt;
}

QWidget* FormatterSelector::editorWidget() const
{
    return editorWidget_;
}

bool FormatterSelector::isPreparingEditor() const
{
    if (!typing_.isEmpty() || (editor_ && editorWidget_ && editor_->holdsTypingForContent()))
        return true;
    const auto* text = qobject_cast<const JSONEditorViewController*>(editorWidget_.data());
    return text && text->isPreparingEditor();
}

std::optional<QString> FormatterSelector::encoderIdAt(int index)
{
    const int i = index - firstBuiltInIndex;
    if (i < 0 || i >= int(builtInEncoders().size()))
        return std::nullopt;
    return QString::fromUtf8(builtInEncoders()[size_t(i)].id);
}

int FormatterSelector::encoderIndexOf(const QString& id)
{
    for (size_t i = 0; i < builtInEncoders().size(); ++i)
        if (id == QLatin1String(builtInEncoders()[i].id))
            return firstBuiltInIndex + int(i);
    return 0;
}

void FormatterSelector::setOriginalData(const QByteArray& bytes, BytesKeeper keeper)
{
    originalData_ = bytes;
    originalKeeper_ = std::move(keeper);
}

void FormatterSelector::reloadContent(ViewerChoice choice)
{
    // The editor built anew puts the user back where they were.
    if (editor_ && editorWidget_)
        if (auto place = editor_->place())
            placeToKeep_ = std::move(place);
    typingOverValue_ = false;
    revisionAtReload_ = editRevision_;
    keptViewer_.reset();
    if (choice == ViewerChoice::keepShown && editorWidget_)
        keptViewer_ = viewerIndex_;
    forcedSwitched_ = false;
    setChanged(false);
    decodedData_.reset();
    decodedKeeper_.reset();
    decodedText_.reset();
    decodedIsText_ = false;
    if (!originalData_)
        return;
    if (encoderChanged_) {
        startDecodeAt(encoderIndex_, true);
        return;
    }
    // A preferred script that is no longer enabled is not in the pop-up: detect.
    if (matchedRule && matchedRule->preferredEncoder) {
        if (const auto index = indexOfEncoder(*matchedRule->preferredEncoder)) {
            startDecodeAt(*index, true);
            return;
        }
    }
    startDecode(std::nullopt, 0, true, true);
}

void FormatterSelector::showValue(const QByteArray& bytes, BytesKeeper keeper)
{
    if (bytes.size() >= parallelAnalysisMinimum) {
        // What was shown and an earlier decode go; the beginning shows while
        // the whole is decoded, and the whole goes on from it.
        removeEditor();
        ++generation_;
        decoding_ = false;
        originalData_.reset();
        partViewer_.reset();
        showFirstPart(bytes.first(firstPartLength));
    }
    setOriginalData(bytes, std::move(keeper));
    reloadContent();
    // Another value: it shows from its start.
    placeToKeep_.reset();
}

void FormatterSelector::startDecodeAt(int encoderIndex, bool programmatic)
{
    const auto encoder = encoderAt(encoderIndex);
    if (!encoder)
        return;
    if (const auto* script = encoder->asCustom()) {
        startScriptDecode(script->url.toLocalFile(), encoderIndex, programmatic);
        return;
    }
    if (const auto* builtIn = encoder->asBuiltIn()) {
        startDecode(builtIn->id, encoderIndex, programmatic, false);
        return;
    }
    startDecode(std::nullopt, encoderIndex, programmatic, false);
}

void FormatterSelector::startScriptDecode(const QString& script, int encoderIndex, bool programmatic)
{
    if (!originalData_)
        return;
    if (scriptRun_)
        scriptRun_->cancel();
    const quint64 generation = ++generation_;
    decoding_ = true;
    if (!editorWidget_) {
        statusLabel_->setText(tr("Loading…"));
        statusLabel_->show();
    }
    QPointer<FormatterSelector> self(this);
    scriptRun_ = runEncoderScript(
        script, EncoderScriptMode::decode, originalData_->toBase64(),
        [self, generation, encoderIndex, programmatic](const EncoderScriptResult& run) {
            if (self)
                self->finishScriptDecode(generation, encoderIndex, programmatic, run);
        },
        encoderScriptLimits(SettingsStore::standard()));
}

void FormatterSelector::finishScriptDecode(quint64 generation, int encoderIndex, bool programmatic,
                                           const EncoderScriptResult& run)
{
    if (generation != generation_)
        return;
    decoding_ = false;
    if (run.error) {
        if (programmatic) {
            startDecode(std::nullopt, 0, true, true);
            return;
        }
        encoderButton_->setCurrentIndex(encoderIndex_);
        if (!run.error->isUserCanceled())
            showScriptAlert(scriptFailureAlert(EncoderScriptMode::decode, *run.error, run.errorOutput));
        return;
    }
    auto bytes = decodedScriptOutput(run.output);
    if (!bytes) {
        if (!programmatic)
            showScriptAlert(scriptOutputNotBase64Alert(EncoderScriptMode::decode, run.output));
        startDecode(std::nullopt, 0, true, true);
        return;
    }
    Decoded result;
    result.ok = true;
    result.programmatic = programmatic;
    result.encoderIndex = encoderIndex;
    result.bytes = std::move(*bytes);
    decoding_ = true;
    analyseOffThread(generation, std::move(result));
}

void FormatterSelector::analyseOffThread(quint64 generation, Decoded result)
{
    QPointer<FormatterSelector> self(this);
    startInThreadPool([self, generation, result = std::move(result)]() mutable {
        analyse(result.bytes, result.isText, result.text, result.isJSON);
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self = std::move(self), generation, result = std::move(result)] {
                if (self)
                    self->finishDecode(generation, result);
            }),
            Qt::QueuedConnection);
    });
}

void FormatterSelector::showScriptAlert(const EncoderScriptAlert& alert)
{
    if (prompts_.scriptAlert)
        prompts_.scriptAlert(this, alert);
    else if (prompts_.alert)
        prompts_.alert(this, alert.alert);
}

void FormatterSelector::startDecode(std::optional<QString> encoderId, int encoderIndex, bool programmatic, bool detect)
{
    if (!originalData_)
        return;
    const quint64 generation = ++generation_;
    decoding_ = true;
    if (!editorWidget_) {
        statusLabel_->setText(tr("Loading…"));
        statusLabel_->show();
    }
    QPointer<FormatterSelector> self(this);
    const QByteArray original = *originalData_;
    startInThreadPool([self, generation, original, keeper = originalKeeper_, encoderId, encoderIndex,
                       programmatic, detect]() mutable {
        Decoded result;
        result.programmatic = programmatic;
        result.encoderIndex = encoderIndex;
        bool analysed = false;
        if (detect) {
            std::optional<DetectedEncoding> found;
            if (original.size() >= parallelAnalysisMinimum) {
                // Most long values are stored as they are: their text is
                // made while the encoders look at them, and made again from
                // the decoded bytes only when one of them decodes the value.
                alongside([&] { analyse(original, result.isText, result.text, result.isJSON); },
                          [&] { found = detectEncoding(original); });
                analysed = !found;
            } else {
                found = detectEncoding(original);
            }
            if (found) {
                result.bytes = std::move(found->decoded);
                result.encoderIndex = encoderIndexOf(found->encoderId);
                result.text.reset();
                result.isText = false;
                result.isJSON = false;
            } else {
                result.bytes = original;
                result.keeper = keeper;
                result.encoderIndex = 0;
            }
            result.ok = true;
        } else if (encoderId) {
            if (auto encoder = AnyDataEncoder::encoderWithId(*encoderId)) {
                DecodeResult decoded = encoder->decode(original);
                if (decoded.bytes) {
                    result.bytes = std::move(*decoded.bytes);
                    result.ok = true;
                }
            }
        } else {
            result.bytes = original;
            result.keeper = keeper;
            result.ok = true;
        }
        if (result.ok && !analysed)
            analyse(result.bytes, result.isText, result.text, result.isJSON);
        // The weak pointer goes back with the reply, so that only the
        // selector's own thread lets go of it: the last count-down of its
        // count may come in Qt's own code (a pointer Qt keeps until the
        // program ends), which ThreadSanitizer does not see, and a
        // count-down of it left here would look unordered with that free.
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self = std::move(self), generation, result = std::move(result)] {
                if (self)
                    self->finishDecode(generation, result);
            }),
            Qt::QueuedConnection);
    });
}

void FormatterSelector::finishDecode(quint64 generation, const Decoded& result)
{
    // A decode of an earlier value or pick.
    if (generation != generation_)
        return;
    decoding_ = false;
    if (result.ok && result.programmatic && editor_ && editorWidget_ && editRevision_ != revisionAtReload_) {
        // The user typed while the value read anew was decoded: the typing
        // stays in the editor, over that value.
        decodedData_ = result.bytes;
        decodedKeeper_ = result.keeper;
        decodedText_ = result.text;
        decodedIsText_ = result.isText;
        decodedIsJSON_ = result.isJSON;
        decodedEncoderIndex_ = result.encoderIndex;
        keptViewer_.reset();
        placeToKeep_.reset();
        partViewer_.reset();
        typingOverValue_ = true;
        setChanged(true);
        emit contentShown();
        return;
    }
    if (result.ok) {
        // The new decode replaces whatever the editor held.
        forcedSwitched_ = false;
        typingOverValue_ = false;
        decodedData_ = result.bytes;
        decodedKeeper_ = result.keeper;
        decodedText_ = result.text;
        decodedIsText_ = result.isText;
        decodedIsJSON_ = result.isJSON;
        encoderIndex_ = result.encoderIndex;
        decodedEncoderIndex_ = result.encoderIndex;
        encoderButton_->setCurrentIndex(encoderIndex_);
        chooseViewer();
        emit contentShown();
        return;
    }
    if (result.programmatic) {
        startDecode(std::nullopt, 0, true, true);
        return;
    }
    const int failedIndex = result.encoderIndex;
    prompts_.confirm(
        this, tr("Confirm Switching"),
        tr("%1 cannot decode the value, but you can switch anyway and keep the text in the editor.")
            .arg(encoderAt(failedIndex).value_or(Encoder::none()).displayName()),
        tr("Switch Anyway"), [this, generation, failedIndex](bool anyway) {
            // Another value or pick came meanwhile: the answer is about nothing shown.
            if (generation != generation_ || decoding_)
                return;
            if (anyway) {
                encoderIndex_ = failedIndex;
                forcedSwitched_ = true;
                ++editRevision_;
                setChanged(true);
            } else {
                encoderButton_->setCurrentIndex(encoderIndex_);
            }
        });
}

void FormatterSelector::chooseViewer()
{
    if (const auto kept = std::exchange(keptViewer_, std::nullopt); kept && (*kept == hex || decodedIsText_)) {
        showViewer(*kept);
        return;
    }
    if (!viewerChanged_ && matchedRule && matchedRule->preferredViewer && *matchedRule->preferredViewer >= 0 &&
        *matchedRule->preferredViewer <= hex) {
        showViewer(int(*matchedRule->preferredViewer));
        return;
    }
    autoViewer();
}

void FormatterSelector::autoViewer()
{
    if (!decodedData_)
        return;
    showViewer(decodedIsText_ ? (decodedIsJSON_ ? json : plain) : hex);
}

void FormatterSelector::showViewer(int index)
{
    if (!decodedData_)
        return;
    // The editor of a first part goes on with the whole in the same viewer.
    const bool continuesPart = std::exchange(partViewer_, std::nullopt) == index && editorWidget_;
    if (index == hex) {
        showHex(continuesPart);
    } else if (decodedIsText_) {
        auto* part = continuesPart ? qobject_cast<JSONEditorViewController*>(editorWidget_) : nullptr;
        auto* editor = part ? part : makeTextEditor();
        if (index == json && decodedIsJSON_ && decodedData_->size() >= parallelAnalysisMinimum &&
            JSONEditorViewController::autoFormatsJSON()) {
            // Formatted from the bytes; a text made for another viewer goes
            // with that viewer's editor.
            decodedText_.reset();
            editor->setJSONBytes(*decodedData_, decodedKeeper_);
        } else if (decodedData_->size() >= parallelAnalysisMinimum) {
            // As written; the editor makes a text of them only when it is
            // not big.
            decodedText_.reset();
            editor->setTextBytes(*decodedData_, decodedKeeper_, index == json);
        } else {
            if (!decodedText_)
                decodedText_ = utf8Text(*decodedData_);
            editor->setContent(decodedText_.value_or(QString()), index == json, true, decodedIsJSON_);
        }
        if (!part)
            installEditor(editor, editor);
        restoreKeptPlace(editor);
        typeKeptInto(editor);
    } else {
        // Not UTF-8: only the hex viewer shows it faithfully.
        index = hex;
        showHex(false);
    }
    viewerIndex_ = index;
    viewerButton_->setCurrentIndex(index);
    setChanged(forcedSwitched_);
}

JSONEditorViewController* FormatterSelector::makeTextEditor()
{
    auto* editor = new JSONEditorViewController;
    editor->enableLineNumberView = enableLineNumberView;
    editor->smallFontSize = smallFontSize;
    editor->embeddedInScrollView = embeddedInScrollView;
    editor->controller()->shouldClearSelectionWhenBlur = shouldClearSelectionWhenBlur;
    // The save learns nothing else of content the editor cannot give.
    connect(editor, &JSONEditorViewController::contentRefused, this, [this](const QString& reason) {
        if (prompts_.alert) prompts_.alert(this, Alert{tr("Unable to save"), reason});
    });
    return editor;
}

void FormatterSelector::showHex(bool continuesPart)
{
    auto* part = continuesPart ? qobject_cast<BinaryEditorViewController*>(editorWidget_) : nullptr;
    auto* editor = part ? part : new BinaryEditorViewController;
    editor->enableLineNumberView = enableLineNumberView;
    editor->smallFontSize = smallFontSize;
    editor->initialData = *decodedData_;
    editor->setData(*decodedData_);
    // The editor's arrays may view the stored value's bytes.
    keepAliveWith(editor, decodedKeeper_);
    if (part)
        editor->setEditable(isEditable);
    else
        installEditor(editor, editor);
    restoreKeptPlace(editor);
    typeKeptInto(editor);
}

void FormatterSelector::restoreKeptPlace(Editor* editor)
{
    if (auto place = std::exchange(placeToKeep_, std::nullopt))
        editor->setPlace(*place);
}

void FormatterSelector::typeKeptInto(Editor* editor)
{
    if (!typing_.isEmpty())
        editor->typeWhenShown(std::exchange(typing_, {}));
}

void FormatterSelector::keepTyping(HeldInput typed)
{
    typing_.prepend(std::move(typed));
}

HeldInput FormatterSelector::takeTyping()
{
    return std::exchange(typing_, {});
}

void FormatterSelector::keyPressEvent(QKeyEvent* event)
{
    // Held for the editor to come: typed into it once it shows the value.
    if (hasFocus() && isEditable && typing_.hold(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FormatterSelector::inputMethodEvent(QInputMethodEvent* event)
{
    if (hasFocus() && isEditable && typing_.hold(event)) {
        event->accept();
        return;
    }
    QWidget::inputMethodEvent(event);
}

std::optional<EditorPlace> FormatterSelector::editorPlace() const
{
    if (placeToKeep_ || !editor_ || !editorWidget_)
        return placeToKeep_;
    return editor_->place();
}

void FormatterSelector::keepTypingOver(const QByteArray& bytes, BytesKeeper keeper)
{
    setOriginalData(bytes, std::move(keeper));
    typingOverValue_ = true;
    setChanged(true);
}

void FormatterSelector::showFirstPart(const QByteArray& part)
{
    if (editorWidget_ || originalData_ || decoding_ || part.isEmpty() || encoderChanged_)
        return;
    if (matchedRule && matchedRule->preferredEncoder)
        if (const auto index = indexOfEncoder(*matchedRule->preferredEncoder); index && *index != 0)
            return;
    // A character cut at the end of the part is left out.
    qsizetype end = part.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, part.size()); ++back) {
        const uchar c = uchar(part[part.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        if (c >= 0xC0 && (c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2) > back)
            end -= back;
        break;
    }
    const QByteArray text = part.first(end);
    const bool isText = QByteArrayView(text).isValidUtf8();
    qsizetype first = 0;
    while (first < text.size() && QByteArrayView(" \t\r\n").contains(text[first]))
        ++first;
    const bool looksJSON = first < text.size() && (text[first] == '{' || text[first] == '[');
    int viewer = isText ? (looksJSON ? json : plain) : hex;
    if (!viewerChanged_ && matchedRule && matchedRule->preferredViewer && *matchedRule->preferredViewer >= 0 &&
        *matchedRule->preferredViewer <= hex && (isText || *matchedRule->preferredViewer == hex))
        viewer = int(*matchedRule->preferredViewer);
    if (viewer == hex) {
        auto* editor = new BinaryEditorViewController;
        editor->enableLineNumberView = enableLineNumberView;
        editor->smallFontSize = smallFontSize;
        editor->initialData = part;
        editor->setData(part);
        installEditor(editor, editor);
        editor->setEditable(false);
    } else {
        auto* editor = makeTextEditor();
        if (viewer == json && looksJSON && JSONEditorViewController::autoFormatsJSON()) {
            // JSON is shown formatted up to a place where its formatted
            // text is sure to begin the whole's; none in the part: nothing.
            if (!editor->showJSONPart(text)) {
                delete editor;
                return;
            }
        } else {
            QStringDecoder decoder(QStringDecoder::Utf8, utf8Flags);
            editor->showTextPart(decoder.decode(text), viewer == json);
        }
        // Read-only: the text view takes no typing until the whole is in.
        installEditor(editor, editor);
    }
    partViewer_ = viewer;
    viewerIndex_ = viewer;
    viewerButton_->setCurrentIndex(viewer);
}

void FormatterSelector::userSwitchViewer(int index)
{
    keptViewer_.reset();
    if (index == viewerIndex_)
        return;
    viewerChanged_ = true;
    if (!decodedData_) {
        viewerButton_->setCurrentIndex(viewerIndex_);
        return;
    }
    // Another viewer shows the decoded value anew: typed text, also text kept
    // by "Switch Anyway", goes only when the user agrees.
    if (hasChanged_) {
        const quint64 generation = generation_;
        prompts_.confirm(this, tr("Switch Viewer"),
                         tr("You have unsaved changes. Are you sure you want to discard them?"), tr("Discard"),
                         [this, index, generation](bool discard) {
                             if (!discard || generation != generation_ || !decodedData_) {
                                 viewerButton_->setCurrentIndex(viewerIndex_);
                                 return;
                             }
                             // The value stored since the editor was given its
                             // text is decoded anew and shown in that viewer.
                             if (typingOverValue_) {
                                 reloadContent();
                                 placeToKeep_.reset();
                                 keptViewer_ = index;
                                 viewerChanged_ = true;
                                 return;
                             }
                             // The decoded value replaces the kept text, under the
                             // encoder that decoded it.
                             if (forcedSwitched_) {
                                 forcedSwitched_ = false;
                                 encoderIndex_ = decodedEncoderIndex_;
                                 encoderButton_->setCurrentIndex(encoderIndex_);
                             }
                             switchViewerTo(index);
                         });
        return;
    }
    switchViewerTo(index);
}

void FormatterSelector::switchViewerTo(int index)
{
    if (index != hex && !decodedIsText_) {
        const quint64 generation = generation_;
        prompts_.confirm(this, tr("Are you sure you want to switch the viewer?"),
                         tr("The value is not a valid UTF-8 string."), tr("Switch"),
                         [this, index, generation](bool yes) {
                             if (!yes || generation != generation_ || !decodedData_) {
                                 viewerButton_->setCurrentIndex(viewerIndex_);
                                 return;
                             }
                             // Shown as text it could not be written back faithfully: read-only.
                             auto* editor = makeTextEditor();
                             editor->setContent(QString::fromUtf8(*decodedData_), index == json, true);
                             installEditor(editor, editor);
                             editor->setEditable(false);
                             viewerIndex_ = index;
                             viewerButton_->setCurrentIndex(index);
                             setChanged(forcedSwitched_);
                         });
        return;
    }
    showViewer(index);
}

void FormatterSelector::userSwitchEncoder(int index)
{
    if (index == encoderIndex_)
        return;
    keptViewer_.reset();
    encoderChanged_ = true;
    if (!originalData_) {
        encoderButton_->setCurrentIndex(encoderIndex_);
        return;
    }
    if (hasChanged_) {
        const quint64 generation = generation_;
        prompts_.confirm(this, tr("Switch Encoder"),
                         tr("You have unsaved changes. Are you sure you want to discard them?"), tr("Discard"),
                         [this, index, generation](bool discard) {
                             if (!discard || generation != generation_ || !originalData_) {
                                 encoderButton_->setCurrentIndex(encoderIndex_);
                                 return;
                             }
                             // The edits go once the new decode replaces them; a decode
                             // that fails leaves them, still unsaved, in the editor.
                             startDecodeAt(index, false);
                         });
        return;
    }
    startDecodeAt(index, false);
}

void FormatterSelector::encodeEditorContent(std::function<void(std::optional<QByteArray>)> completion)
{
    if (!editor_)
        return;
    QPointer<FormatterSelector> self(this);
    editor_->getContent([self, completion = std::move(completion)](std::optional<QByteArray> content) {
        if (!self)
            return;
        if (!content) {
            completion(std::nullopt);
            return;
        }
        const auto chosen = self->encoderAt(self->encoderIndex_);
        if (const auto* script = chosen ? chosen->asCustom() : nullptr) {
            self->encodeWithScript(script->url.toLocalFile(), *content, completion);
            return;
        }
        const auto* builtIn = chosen ? chosen->asBuiltIn() : nullptr;
        auto encoder = builtIn ? AnyDataEncoder::encoderWithId(builtIn->id) : nullptr;
        if (!encoder) {
            completion(std::move(content));
            return;
        }
        if (auto encoded = encoder->encode(*content)) {
            completion(std::move(encoded));
            return;
        }
        const QString hint = encoder->errorText() ? QStringLiteral(" ") + *encoder->errorText() : QString();
        if (self->prompts_.alert)
            self->prompts_.alert(self, Alert{tr("Unable to save"),
                                             tr("%1 failed to encode the value.%2").arg(encoder->name(), hint)});
        completion(std::nullopt);
    });
}

void FormatterSelector::encodeWithScript(const QString& script, const QByteArray& content,
                                         std::function<void(std::optional<QByteArray>)> completion)
{
    QPointer<FormatterSelector> self(this);
    runEncoderScript(
        script, EncoderScriptMode::encode, content.toBase64(),
        [self, completion = std::move(completion)](const EncoderScriptResult& run) {
            if (run.error) {
                if (self && !run.error->isUserCanceled())
                    self->showScriptAlert(scriptFailureAlert(EncoderScriptMode::encode, *run.error, run.errorOutput));
                completion(std::nullopt);
                return;
            }
            auto bytes = decodedScriptOutput(run.output);
            if (!bytes && self)
                self->showScriptAlert(scriptOutputNotBase64Alert(EncoderScriptMode::encode, run.output));
            completion(std::move(bytes));
        },
        encoderScriptLimits(SettingsStore::standard()));
}

void FormatterSelector::removeEditor()
{
    if (editor_ && editorWidget_)
        editor_->setDelegate(nullptr);
    if (editorWidget_) {
        editorWidget_->hide();
        editorWidget_->deleteLater();
    }
    editor_ = nullptr;
    editorWidget_ = nullptr;
}

void FormatterSelector::takeFocus()
{
    if (editorWidget_)
        editorWidget_->setFocus();
    else
        setFocus();
}

void FormatterSelector::installEditor(QWidget* widget, Editor* editor)
{
    // The focus held for the editor to come, or by the one it replaces,
    // goes into the new one.
    const QWidget* focused = window()->focusWidget();
    const bool focus =
        focused && (focused == this ||
                    (editorWidget_ && (focused == editorWidget_ || editorWidget_->isAncestorOf(focused))));
    // Held here while the old editor goes, rather than passed along the
    // window's focus chain.
    if (focus)
        setFocus();
    removeEditor();
    statusLabel_->hide();
    editor_ = editor;
    editorWidget_ = widget;
    widget->setObjectName(QStringLiteral("valueEditor"));
    if (!isEditable)
        editor->setEditable(false);
    editor->setDelegate(this);
    editorContainer_->layout()->addWidget(widget);
    // Shown at once, not when the event loop next turns: a hidden widget
    // takes no focus, and the next key typed would reach no editor.
    if (focus) {
        widget->show();
        widget->setFocus();
    }
}

void FormatterSelector::onContentChange(bool changed)
{
    ++editRevision_;
    setChanged(changed || forcedSwitched_ || typingOverValue_);
}

void FormatterSelector::setChanged(bool changed)
{
    hasChanged_ = changed;
    if (delegate)
        delegate->formatterSelectorDidChange(this, changed);
}

} // namespace dravo
