/*
 * Binds the key list, search and scan settings to a form and stores each change at once.
 * viewDidLoad builds the controls, loads the stored values and connects the signals. Combo boxes
 * and checkboxes go through the shared helpers storeIndex and storeCheck, while the two text
 * fields have handlers that first turn the text into a valid value. Changes to the row style or to
 * the shortened names also post a notification, after the value has been stored. Combo box
 * positions are themselves the stored values, so the order of the items matters.
 */
#include "app/preferences/KeyBrowserPreferenceViewController.h"

#include "connections/AppNotifications.h"
#include "model/DisplayHelpers.h"
#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTextBoundaryFinder>

namespace dravo {

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// The stored value as an index of a pop-up: values above the last item show
// the last item.
int indexFor(qint64 value, int last)
{
    // The comparison happens in 64 bits, before the conversion to int, so a very large value
    // cannot wrap around. With a last index of 4, a stored 9 gives 4. A stored -1 passes through,
    // and a combo box takes that as no selection.
    return value > last ? last : int(value);
}

} // namespace

KeyBrowserPreferenceViewController::KeyBrowserPreferenceViewController(PreferenceServices services, QWidget* parent)
    : PreferencePane(QStringLiteral("keyBrowser"), tr("Key Browser"), QStringLiteral("list.bullet.indent"),
                     tr("Key browser preferences"), parent),
      services_(std::move(services))
{
}

// Used both for the stored separator and for typed text. "::" has its first boundary at 1 and
// becomes ":". A letter followed by a combining accent has it at 2, the full length, and is
// returned whole.
QString KeyBrowserPreferenceViewController::separatorForText(const QString& text)
{
    // One user-perceived character, so an accented letter or an emoji stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // Covers empty text, where the finder returns -1, and text that is a single character already;
    // both are returned unchanged.
    if (end < 0 || end >= text.size())
        return text;
    return text.left(end);
}

// Only computes the number to store and leaves the field alone.
qint64 KeyBrowserPreferenceViewController::scanCountForText(const QString& text)
{
    return clampedInteger(text, 1000, 1, 1'000'000);
}

void KeyBrowserPreferenceViewController::viewDidLoad()
{
    foldLevelButton_ = new QComboBox(this);
    foldLevelButton_->setObjectName(QStringLiteral("foldLevelButton"));
    keyTypeStyleButton_ = new QComboBox(this);
    keyTypeStyleButton_->setObjectName(QStringLiteral("keyTypeStyleButton"));
    // The item's position is what gets stored, so new styles belong at the end. The last index, 4,
    // is repeated where the stored value is loaded below; if it is not raised along with the list,
    // a newly added style would show as the one before it.
    keyTypeStyleButton_->addItems(
        {tr("Type in a box"), tr("Compact"), tr("Compact, small"), tr("Coloured line"), tr("Name only")});
    keySeparatorTextField_ = new QLineEdit(this);
    keySeparatorTextField_->setObjectName(QStringLiteral("keySeparatorTextField"));
    keySeparatorTextField_->setMaximumWidth(60);
    showOnlyLastPartButton_ = new QCheckBox(tr("Show only the last part of key names in folders"), this);
    showOnlyLastPartButton_->setObjectName(QStringLiteral("showOnlyLastPartButton"));
    scanCountTextField_ = new QLineEdit(this);
    scanCountTextField_->setObjectName(QStringLiteral("scanCountTextField"));
    scanCountTextField_->setMaximumWidth(120);
    fuzzySearchButton_ = new QComboBox(this);
    fuzzySearchButton_->setObjectName(QStringLiteral("fuzzySearchButton"));
    // The same applies here: positions 0 to 3 are stored, and the limit of 3 appears again when
    // the value is loaded.
    fuzzySearchButton_->addItems({tr("Keys beginning with the text (text*)"), tr("Keys ending with the text (*text)"),
                                  tr("Keys containing the text (*text*)"), tr("The key named exactly by the text")});
    exactSearchButton_ = new QCheckBox(tr("Text beginning with \"!\" names one exact key"), this);
    exactSearchButton_->setObjectName(QStringLiteral("exactSearchButton"));

    auto* form = new QFormLayout(this);
    form->setContentsMargins(24, 20, 24, 20);
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(tr("Key separator:"), keySeparatorTextField_);
    form->addRow(tr("Folder levels:"), foldLevelButton_);
    form->addRow(tr("Key rows:"), keyTypeStyleButton_);
    form->addRow(QString(), showOnlyLastPartButton_);
    form->addRow(tr("Search:"), fuzzySearchButton_);
    form->addRow(QString(), exactSearchButton_);
    form->addRow(tr("Keys per SCAN:"), scanCountTextField_);

    SettingsStore& settings = services_.settings;
    foldLevelButton_->clear();
    // "Disable" takes index 0, so that each further index equals its number of levels: index 3 is
    // three levels. The index can then be stored and loaded without conversion.
    foldLevelButton_->addItem(tr("Disable"));
    for (int level = 1; level <= maxFoldLevel; ++level)
        foldLevelButton_->addItem(QString::number(level));
    foldLevelButton_->setCurrentIndex(indexFor(settings.integer(key(SettingsKeys::foldLevel)), maxFoldLevel));
    keyTypeStyleButton_->setCurrentIndex(indexFor(settings.integer(key(SettingsKeys::keyTypeStyle)), 4));
    const QString separator = settings.text(key(SettingsKeys::keytSeparator));
    // An empty setting is shown as ":", and a longer one is cut to its first character. This
    // affects the display only; the setting keeps its value until the user edits the field.
    keySeparatorTextField_->setText(separator.isEmpty() ? QStringLiteral(":") : separatorForText(separator));
    showOnlyLastPartButton_->setChecked(settings.boolean(key(SettingsKeys::showOnlyLastPart)));
    fuzzySearchButton_->setCurrentIndex(indexFor(settings.integer(key(SettingsKeys::fuzzySearch)), 3));
    scanCountTextField_->setText(QString::number(settings.integer(key(SettingsKeys::defaultScanCount))));
    exactSearchButton_->setChecked(settings.boolean(key(SettingsKeys::skipFuzzySearchWithExclamation)));

    // The signals used here report user actions only, so the values loaded above are not written
    // back. Each lambda pairs a setting name with its control, and the two must match.
    connect(foldLevelButton_, &QComboBox::activated, this,
            [this] { storeIndex(SettingsKeys::foldLevel, foldLevelButton_); });
    // Storing comes before posting, so that receivers which read the setting while handling the
    // notification get the new style. The same order holds for the checkbox below.
    connect(keyTypeStyleButton_, &QComboBox::activated, this, [this] {
        storeIndex(SettingsKeys::keyTypeStyle, keyTypeStyleButton_);
        postKeyListStyleChanged();
    });
    connect(showOnlyLastPartButton_, &QCheckBox::clicked, this, [this] {
        storeCheck(SettingsKeys::showOnlyLastPart, showOnlyLastPartButton_);
        postKeyListStyleChanged();
    });
    // The search settings are stored without a notification.
    connect(fuzzySearchButton_, &QComboBox::activated, this,
            [this] { storeIndex(SettingsKeys::fuzzySearch, fuzzySearchButton_); });
    connect(exactSearchButton_, &QCheckBox::clicked, this,
            [this] { storeCheck(SettingsKeys::skipFuzzySearchWithExclamation, exactSearchButton_); });
    connect(keySeparatorTextField_, &QLineEdit::textEdited, this,
            &KeyBrowserPreferenceViewController::separatorChanged);
    connect(scanCountTextField_, &QLineEdit::textEdited, this, &KeyBrowserPreferenceViewController::scanCountChanged);
}

// Called from activated, which means an item has just been chosen and the index is not -1. The
// index goes into the settings as it is, and indexFor reads it back.
void KeyBrowserPreferenceViewController::storeIndex(const char* name, QComboBox* button)
{
    services_.settings.setValue(key(name), qint64(button->currentIndex()));
}

void KeyBrowserPreferenceViewController::storeCheck(const char* name, QCheckBox* button)
{
    services_.settings.setValue(key(name), button->isChecked());
}

void KeyBrowserPreferenceViewController::postKeyListStyleChanged()
{
    services_.center.post(AppNotifications::keyListStyleChanged);
}

// Runs on every edit. Typing "a" in front of ":" gives "a:", of which "a" is kept, so the new
// character replaces the old one; typed behind it, the new one is dropped.
void KeyBrowserPreferenceViewController::separatorChanged(const QString& text)
{
    const QString kept = separatorForText(text);
    // setText moves the cursor to the end, so it is called only when something was cut off. It
    // does not emit textEdited, so this handler is not entered again.
    if (kept != text)
        keySeparatorTextField_->setText(kept);
    // Also the empty text: key lists then keep ":".
    services_.settings.setValue(key(SettingsKeys::keytSeparator), kept);
}

// Stores the converted number but leaves the field as typed, so the text and cursor do not jump
// while a number is being entered. The field shows the stored number the next time the pane is
// built.
void KeyBrowserPreferenceViewController::scanCountChanged(const QString& text)
{
    services_.settings.setValue(key(SettingsKeys::defaultScanCount), scanCountForText(text));
}

} // namespace dravo
