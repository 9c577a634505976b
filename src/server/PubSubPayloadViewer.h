#pragma once

#include <QByteArray>
#include <QObject>

class QComboBox;
class QPlainTextEdit;

namespace dravo {

// A hex dump of every byte: offset, sixteen hex pairs, and the printable
// ASCII characters ("." for the rest), one line per sixteen bytes.
QString hexDump(const QByteArray& bytes);

// The read-only viewer of the pub/sub window: a viewer pop-up ("Plain",
// "Hex") for the bottom bar and a text view for the split's lower half.
// Bytes that are not UTF-8 text show as a hex dump unless the user picked
// a viewer; nothing is ever cut.
class PubSubPayloadViewer : public QObject {
    Q_OBJECT
public:
    explicit PubSubPayloadViewer(QObject* parent = nullptr);
    ~PubSubPayloadViewer() override;

    // The two widgets; the caller places them (and owns them from then on).
    QComboBox* viewerPopUp() const { return popUp_; }
    QPlainTextEdit* editor() const { return editor_; }

    const QByteArray& originalData() const { return data_; }
    void setOriginalData(QByteArray data) { data_ = std::move(data); }
    // Shows originalData in the chosen viewer.
    void reloadContent();

private:
    QComboBox* popUp_;
    QPlainTextEdit* editor_;
    QByteArray data_;
    bool userChoseViewer_ = false;
};

} // namespace dravo
