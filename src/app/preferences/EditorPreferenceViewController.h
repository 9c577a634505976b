#pragma once

#include "app/preferences/PreferencePane.h"

#include <QList>

class QCheckBox;
class QComboBox;

namespace dravo {

// The editor pane: the font of the value and query editors and how JSON
// values are formatted. Nothing is announced: editors made afterwards use
// the new font.
class EditorPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    static constexpr int defaultFontSize = 14;
    // The sizes offered, in order.
    static const QList<int>& fontSizes();

    explicit EditorPreferenceViewController(PreferenceServices services, QWidget* parent = nullptr);

    QComboBox* fontNameButton() const { return fontNameButton_; }
    QComboBox* fontSizeButton() const { return fontSizeButton_; }
    QCheckBox* formatCheckbox() const { return formatCheckbox_; }
    QCheckBox* parseUnicodeCheckbox() const { return parseUnicodeCheckbox_; }
    // The families offered, read once per pane.
    const QStringList& fontNames();

protected:
    void viewDidLoad() override;

private:
    void fontNameItemUpdate();
    void fontSizeItemUpdate();
    void toggleAutoFormatJSON();
    void toggleParseUnicode();

    PreferenceServices services_;
    std::optional<QStringList> fontNames_;
    QComboBox* fontNameButton_ = nullptr;
    QComboBox* fontSizeButton_ = nullptr;
    QCheckBox* formatCheckbox_ = nullptr;
    QCheckBox* parseUnicodeCheckbox_ = nullptr;
};

} // namespace dravo
