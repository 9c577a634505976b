/*
 * Binds four general settings to a form and saves each edit at once, in the text fields with every
 * keystroke. viewDidLoad builds the controls, has loadValues fill them from the settings and then
 * connects the change handlers. The handlers pass a failed write to written, which shows an alert
 * and calls loadValues again, so that the form returns to what is stored. A theme change is also
 * applied straight away, and a change of the row colours is posted to the notification center.
 */
#include "app/preferences/GeneralPreferenceViewController.h"

#include "connections/AppNotifications.h"
#include "model/Alert.h"
#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace dravo {

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

GeneralPreferenceViewController::GeneralPreferenceViewController(PreferenceServices services, QWidget* parent)
    : PreferencePane(QStringLiteral("general"), tr("General"), QStringLiteral("gearshape"),
                     tr("General preferences"), parent),
      services_(std::move(services))
{
}

// With 50 stored, a field value of 0 returns 50, -5 returns 1 and 2,000,000 returns 1,000,000. The
// stored size is clamped as well, so 0 in both places gives 1.
qint64 GeneralPreferenceViewController::pageSizeForText(const QString& text, qint64 stored)
{
    qint64 v = leadingIntegerValue(text);
    if (v == 0)
        v = stored;
    // The template argument is spelled out because the literal 1 is an int and the other two are
    // qint64, which would make type deduction fail.
    return std::clamp<qint64>(v, 1, maxPageSize);
}

void GeneralPreferenceViewController::viewDidLoad()
{
    themeButton_ = new QComboBox(this);
    themeButton_->setObjectName(QStringLiteral("themeButton"));
    // The item order is the stored format: 0 follows the system, 1 is light and 2 is dark.
    // Reordering the items would change the meaning of themes already saved.
    themeButton_->addItems({tr("Follow System"), tr("Light"), tr("Dark")});
    // The validator set below stops at 18 digits because each such number fits into a qint64,
    // whose maximum has 19 digits.
    historyLimitTextField_ = new QLineEdit(this);
    historyLimitTextField_->setObjectName(QStringLiteral("historyLimitTextField"));
    // The command history needs a limit of 0 or more: no sign, only digits.
    historyLimitTextField_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,18}")), historyLimitTextField_));
    // No validator here: any text is accepted, and pageSizeForText brings the number into range
    // before it is stored.
    pageSizeTextField_ = new QLineEdit(this);
    pageSizeTextField_->setObjectName(QStringLiteral("pageSizeTextField"));
    alternatingRowButton_ = new QCheckBox(tr("Alternate row background colours in tables"), this);
    alternatingRowButton_->setObjectName(QStringLiteral("alternatingRowButton"));

    auto* form = new QFormLayout(this);
    form->setContentsMargins(24, 20, 24, 20);
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(tr("Appearance:"), themeButton_);
    form->addRow(tr("Command history size:"), historyLimitTextField_);
    form->addRow(tr("Rows per page:"), pageSizeTextField_);
    form->addRow(QString(), alternatingRowButton_);

    loadValues();

    // These signals fire for user input only, not for setText, setChecked or setCurrentIndex. That
    // lets loadValues refill the form at any time without triggering a write.
    connect(themeButton_, &QComboBox::activated, this, &GeneralPreferenceViewController::themeChange);
    connect(alternatingRowButton_, &QCheckBox::clicked, this,
            &GeneralPreferenceViewController::alternatingRowButtonClick);
    connect(historyLimitTextField_, &QLineEdit::textEdited, this,
            &GeneralPreferenceViewController::historyLimitChanged);
    connect(pageSizeTextField_, &QLineEdit::textEdited, this, &GeneralPreferenceViewController::pageSizeChanged);
}

void GeneralPreferenceViewController::loadValues()
{
    SettingsStore& settings = services_.settings;
    const qint64 theme = settings.integer(key(SettingsKeys::theme));
    // Values below 0 (written elsewhere) select no item; the program is dark.
    themeButton_->setCurrentIndex(theme >= 2 ? 2 : theme < 0 ? -1 : int(theme));
    historyLimitTextField_->setText(QString::number(settings.integer(key(SettingsKeys::historyLimit))));
    pageSizeTextField_->setText(QString::number(settings.integer(key(SettingsKeys::pageSize))));
    alternatingRowButton_->setChecked(settings.boolean(key(SettingsKeys::alternatingRowBackgroundColor)));
}

// All four controls are reloaded, not just the one whose write failed.
void GeneralPreferenceViewController::written(bool saved)
{
    if (saved)
        return;
    showAlert(services_.alerts, this, tr("Failed to save the setting"),
              tr("The settings file could not be written. The setting keeps its stored value."));
    loadValues();
}

// The theme is applied from the settings and not from the combo box, so after a failed write the
// program stays with the stored theme. applyTheme is optional and is tested before the call.
void GeneralPreferenceViewController::themeChange()
{
    const int theme = themeButton_->currentIndex();
    written(services_.settings.setValue(key(SettingsKeys::theme), qint64(theme)));
    if (services_.applyTheme)
        services_.applyTheme(int(services_.settings.integer(key(SettingsKeys::theme))));
}

void GeneralPreferenceViewController::alternatingRowButtonClick()
{
    if (!services_.settings.setValue(key(SettingsKeys::alternatingRowBackgroundColor),
                                     alternatingRowButton_->isChecked()))
        return written(false);
    // Reached only after a successful write, so receivers that read the setting find the new
    // value.
    services_.center.post(AppNotifications::tableStyleChanged);
}

void GeneralPreferenceViewController::historyLimitChanged(const QString& text)
{
    const qint64 value = leadingIntegerValue(text);
    // Edits that leave the number unchanged, such as a leading zero, cause no write.
    if (value != services_.settings.integer(key(SettingsKeys::historyLimit)))
        written(services_.settings.setValue(key(SettingsKeys::historyLimit), value));
}

// Typing 500 into an empty field stores 5, then 50, then 500. The field is not rewritten after a
// successful write, so it can show 2000000 while 1,000,000 is stored.
void GeneralPreferenceViewController::pageSizeChanged(const QString& text)
{
    const qint64 stored = services_.settings.integer(key(SettingsKeys::pageSize));
    const qint64 value = pageSizeForText(text, stored);
    if (value != stored)
        written(services_.settings.setValue(key(SettingsKeys::pageSize), value));
}

} // namespace dravo
