/*
 * Fills a small form from a content rule and builds a new rule from it on Save. ContentRuleForm
 * does the translation in both directions, so this code deals only in text and pop-up indexes.
 * Those indexes count separators and depend on the encoder list, so the list used to fill the
 * pop-up is kept and given back with the form. Changing the rule or the settings store rebuilds
 * all the pop-ups.
 */
#include "editor/ContentRuleEditViewController.h"

#include "model/Alert.h"
#include "model/DesktopOpener.h"
#include "platform/SettingsStore.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace dravo {

namespace {

// Leaves the default choice at index 0 and a separator at 1, so real choices begin at 2. The
// viewer pop-up thus has Auto 0, Plain 2, JSON 3 and Hex 4; form indexes follow this layout, and
// adding a row here would shift them all.
void startPopUp(QComboBox* box, const QString& first)
{
    box->clear();
    box->addItem(first);
    box->insertSeparator(1);
}

} // namespace

ContentRuleEditViewController::ContentRuleEditViewController(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("contentRuleEditor"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    // Set here: a form takes its enclosing layout's spacing otherwise (20
    // below), which would spread the rows, or put labels against their
    // fields in a layout without spacing.
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(8);
    nameTextField_ = new QLineEdit(this);
    nameTextField_->setObjectName(QStringLiteral("nameTextField"));
    // An empty pattern matches every key, as the rules table shows it.
    nameTextField_->setPlaceholderText(tr("* (every key)"));
    nameTextField_->setMinimumWidth(280);
    typeButton_ = new QComboBox(this);
    typeButton_->setObjectName(QStringLiteral("typeButton"));
    viewerButton_ = new QComboBox(this);
    viewerButton_->setObjectName(QStringLiteral("viewerButton"));
    encoderButton_ = new QComboBox(this);
    encoderButton_->setObjectName(QStringLiteral("encoderButton"));
    form->addRow(tr("Key pattern:"), nameTextField_);
    form->addRow(tr("Key type:"), typeButton_);
    form->addRow(tr("Viewer:"), viewerButton_);
    form->addRow(tr("Encoder:"), encoderButton_);
    layout->addLayout(form);

    // As the other sheets: Cancel and Save equally wide in the lower right
    // corner, 20 from the edges; Learn More at the left.
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    // Keeps the dialog at its layout's size hint, so the user cannot resize it and it adapts when
    // longer encoder titles widen a pop-up.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    QPushButton* learnMore = new QPushButton(tr("Learn More"), this);
    learnMore->setObjectName(QStringLiteral("learnMoreButton"));
    QPushButton* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* save = new QPushButton(tr("Save"), this);
    save->setObjectName(QStringLiteral("saveButton"));
    // Buttons in a QDialog are auto-default, so Return would otherwise press Cancel or Learn More
    // while one of them has the focus.
    for (QPushButton* button : {learnMore, cancel, save})
        button->setAutoDefault(false);
    // Return presses Save.
    save->setDefault(true);
    // The wider of the two labels decides, with 64 as the floor: hints of 50 and 75 make both 75,
    // and hints of 50 and 60 make both 64. This keeps them equal in translations too.
    const int width = std::max({64, save->sizeHint().width(), cancel->sizeHint().width()});
    save->setMinimumWidth(width);
    cancel->setMinimumWidth(width);
    buttons->addWidget(learnMore);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &ContentRuleEditViewController::saveRule);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(learnMore, &QPushButton::clicked, this, [this] {
        // Patterns are Redis globs, as KEYS and SCAN's MATCH read them.
        openHelpPage(QUrl(QStringLiteral("https://redis.io/docs/latest/commands/keys/")), this,
                     [this](const Alert& alert) {
                         if (alerts_) {
                             alerts_->present(alert, this);
                             return;
                         }
                         // open() returns at once, so the box lives on the heap and deletes itself
                         // when closed.
                         auto* box = new QMessageBox(QMessageBox::Warning, QString(), alert.messageText,
                                                     QMessageBox::Ok, this);
                         box->setInformativeText(alert.informativeText);
                         box->setAttribute(Qt::WA_DeleteOnClose);
                         box->setWindowModality(Qt::WindowModal);
                         box->open();
                     });
    });
    // Fills the pop-ups at once, so the sheet is usable as a new rule even if the opener never
    // calls setRule().
    setRule(nullptr);
}

void ContentRuleEditViewController::setRule(ContentRulePtr rule)
{
    rule_ = std::move(rule);
    setWindowTitle(rule_ ? tr("Edit Content Rule") : tr("New Content Rule"));
    // Must be fetched before fill(), which looks up the rule's encoder in this list to find its
    // index.
    encoderItems_ = encoderMenu(settings_ ? *settings_ : SettingsStore::standard());
    const ContentRuleForm shown = ContentRuleForm::fill(rule_.get(), encoderItems_);
    nameTextField_->setText(shown.name);
    startPopUp(typeButton_, tr("Any"));
    for (const RedisKeyType type : ContentRuleForm::ruleKeyTypes())
        typeButton_->addItem(displayName(type));
    startPopUp(viewerButton_, tr("Auto"));
    viewerButton_->addItems({tr("Plain"), QStringLiteral("JSON"), tr("Hex")});
    startPopUp(encoderButton_, tr("Auto"));
    // Each item takes exactly one row, separators included, so item i sits at pop-up index i + 2
    // after the two rows of startPopUp().
    for (const EncoderMenuItem& item : encoderItems_) {
        if (item.isSeparator)
            encoderButton_->insertSeparator(encoderButton_->count());
        else
            encoderButton_->addItem(item.title);
    }
    // The indexes come last: clearing and refilling a pop-up loses its current choice, and an
    // index can be selected only once its row exists.
    typeButton_->setCurrentIndex(shown.typeIndex);
    viewerButton_->setCurrentIndex(shown.viewerIndex);
    encoderButton_->setCurrentIndex(shown.encoderIndex);
}

void ContentRuleEditViewController::setSettingsStore(SettingsStore& settings)
{
    // Only the address is kept, so the store has to outlive this sheet's later setRule() calls.
    // Refilling shows rule_ again, which replaces anything typed since, so this belongs before the
    // user starts editing.
    settings_ = &settings;
    setRule(rule_);
}

ContentRuleForm ContentRuleEditViewController::form() const
{
    ContentRuleForm form;
    form.name = nameTextField_->text();
    form.typeIndex = typeButton_->currentIndex();
    form.viewerIndex = viewerButton_->currentIndex();
    form.encoderIndex = encoderButton_->currentIndex();
    // The encoder index means something only together with the list it was chosen from. The
    // settings may have changed since, so the stored list goes along rather than a fresh one.
    form.encoderItems = encoderItems_;
    return form;
}

void ContentRuleEditViewController::saveRule()
{
    // The callback gets its rule before the dialog closes, so it runs while the sheet is still
    // open. Without a callback, Save just closes.
    if (callback)
        callback(form().save());
    accept();
}

} // namespace dravo
