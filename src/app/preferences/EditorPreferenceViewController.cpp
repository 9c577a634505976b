/*
 * Fills a form with font, size and JSON controls from the settings store and writes a setting back
 * as soon as the user changes its control, so there is no apply step. viewDidLoad builds the
 * controls, selects the stored values and connects the signals last; until it has run, the control
 * pointers are null. The order of fontSizes() ties combo box rows to sizes in both directions, for
 * loading and for storing. The formatting checkbox also decides whether the unicode checkbox can
 * be used.
 */
#include "app/preferences/EditorPreferenceViewController.h"

#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>

namespace dravo {

namespace {

// Latin-1 maps each byte to one character, so a setting name must stay within that range. The
// unnamed namespace keeps this helper from clashing with the equally named ones of other panes.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

const QList<int>& EditorPreferenceViewController::fontSizes()
{
    static const QList<int> sizes{9, 10, 11, 12, 13, 14, 15, 16, 18, 24, 36};
    return sizes;
}

EditorPreferenceViewController::EditorPreferenceViewController(PreferenceServices services, QWidget* parent)
    : PreferencePane(QStringLiteral("editor"), tr("Editor"), QStringLiteral("textformat"), QString(), parent),
      services_(std::move(services))
{
}

// The first call fills the optional, from the injected fontFamilies function if there is one and
// otherwise from Qt's font database. An empty result counts as filled too, so it is not read
// again. The reference points into the pane and must not outlive it.
const QStringList& EditorPreferenceViewController::fontNames()
{
    if (!fontNames_)
        fontNames_ = services_.fontFamilies ? services_.fontFamilies() : QFontDatabase::families();
    return *fontNames_;
}

void EditorPreferenceViewController::viewDidLoad()
{
    fontNameButton_ = new QComboBox(this);
    fontNameButton_->setObjectName(QStringLiteral("fontNameButton"));
    fontNameButton_->setMaxVisibleItems(20);
    fontSizeButton_ = new QComboBox(this);
    fontSizeButton_->setObjectName(QStringLiteral("fontSizeButton"));
    formatCheckbox_ = new QCheckBox(tr("Format JSON values when they are shown"), this);
    formatCheckbox_->setObjectName(QStringLiteral("formatCheckbox"));
    parseUnicodeCheckbox_ = new QCheckBox(tr("Show unicode escape sequences in JSON strings as characters"), this);
    parseUnicodeCheckbox_->setObjectName(QStringLiteral("parseUnicodeCheckbox"));

    // The layout installs itself on the pane, and a QWidget holds only one layout, so viewDidLoad
    // must run once per pane.
    auto* form = new QFormLayout(this);
    form->setContentsMargins(24, 20, 24, 20);
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(tr("Font:"), fontNameButton_);
    form->addRow(tr("Size:"), fontSizeButton_);
    form->addRow(tr("JSON:"), formatCheckbox_);
    form->addRow(QString(), parseUnicodeCheckbox_);

    SettingsStore& settings = services_.settings;
    fontSizeButton_->clear();
    for (int size : fontSizes()) {
        fontSizeButton_->addItem(size == defaultFontSize ? QStringLiteral("%1 (%2)").arg(size).arg(tr("default"))
                                                         : QString::number(size));
    }
    // A stored size that is not offered falls back to the default without being rewritten: 17
    // gives -1 from indexOf, and the row of 14, index 5, is selected instead.
    const qsizetype position = fontSizes().indexOf(int(settings.integer(key(SettingsKeys::editorFontSize))));
    fontSizeButton_->setCurrentIndex(int(position >= 0 ? position : fontSizes().indexOf(defaultFontSize)));

    fontNameButton_->clear();
    // This item carries no data, which is how fontNameItemUpdate tells it from a real family. The
    // separator takes row 1, so the families start at row 2.
    fontNameButton_->addItem(QStringLiteral("System Mono"));
    fontNameButton_->insertSeparator(1);
    for (const QString& family : fontNames())
        fontNameButton_->addItem(family, family);
    if (const auto name = settings.optionalText(key(SettingsKeys::editorFontName))) {
        // A family that is gone matches nothing and changes no selection.
        const int index = fontNameButton_->findData(*name);
        if (index >= 0)
            fontNameButton_->setCurrentIndex(index);
    } else {
        fontNameButton_->setCurrentIndex(0);
    }

    formatCheckbox_->setChecked(settings.boolean(key(SettingsKeys::autoFormatJSON)));
    parseUnicodeCheckbox_->setChecked(settings.boolean(key(SettingsKeys::parseUnicodeSequence)));
    parseUnicodeCheckbox_->setEnabled(formatCheckbox_->isChecked());

    // activated and clicked report user actions only, so selecting or checking from code, as
    // above, writes nothing to the settings.
    connect(fontNameButton_, &QComboBox::activated, this, &EditorPreferenceViewController::fontNameItemUpdate);
    connect(fontSizeButton_, &QComboBox::activated, this, &EditorPreferenceViewController::fontSizeItemUpdate);
    connect(formatCheckbox_, &QCheckBox::clicked, this, &EditorPreferenceViewController::toggleAutoFormatJSON);
    connect(parseUnicodeCheckbox_, &QCheckBox::clicked, this, &EditorPreferenceViewController::toggleParseUnicode);
}

// Choosing the first item removes the setting instead of storing its label, so that the next load
// finds no name and selects row 0 again.
void EditorPreferenceViewController::fontNameItemUpdate()
{
    const QVariant family = fontNameButton_->currentData();
    if (fontNameButton_->currentIndex() < 0 || !family.isValid())
        services_.settings.remove(key(SettingsKeys::editorFontName));
    else
        services_.settings.setValue(key(SettingsKeys::editorFontName), family.toString());
}

// The size is looked up by row and not parsed from the label, since the default row reads "14
// (default)". Row 7, for example, stores 16.
void EditorPreferenceViewController::fontSizeItemUpdate()
{
    const int position = fontSizeButton_->currentIndex();
    const int size = position >= 0 && position < fontSizes().size() ? fontSizes().at(position) : defaultFontSize;
    services_.settings.setValue(key(SettingsKeys::editorFontSize), qint64(size));
}

void EditorPreferenceViewController::toggleAutoFormatJSON()
{
    const bool on = formatCheckbox_->isChecked();
    services_.settings.setValue(key(SettingsKeys::autoFormatJSON), on);
    // Neither setEnabled nor setChecked emits clicked, so toggleParseUnicode does not run from
    // here and parseUnicodeSequence is left untouched.
    parseUnicodeCheckbox_->setEnabled(on);
    // The stored choice stays; the box only shows that it does not apply.
    if (!on)
        parseUnicodeCheckbox_->setChecked(false);
}

void EditorPreferenceViewController::toggleParseUnicode()
{
    services_.settings.setValue(key(SettingsKeys::parseUnicodeSequence), parseUnicodeCheckbox_->isChecked());
}

} // namespace dravo
