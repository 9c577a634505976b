#include "editor/ContentRuleEditViewController.h"

#include "platform/SettingsStore.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace dravo {

namespace {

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
    setWindowTitle(tr("Content Rule"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    nameTextField_ = new QLineEdit(this);
    nameTextField_->setObjectName(QStringLiteral("nameTextField"));
    nameTextField_->setPlaceholderText(tr("Key name pattern, e.g. user:*"));
    typeButton_ = new QComboBox(this);
    typeButton_->setObjectName(QStringLiteral("typeButton"));
    viewerButton_ = new QComboBox(this);
    viewerButton_->setObjectName(QStringLiteral("viewerButton"));
    encoderButton_ = new QComboBox(this);
    encoderButton_->setObjectName(QStringLiteral("encoderButton"));
    form->addRow(tr("Key Name:"), nameTextField_);
    form->addRow(tr("Key Type:"), typeButton_);
    form->addRow(tr("Viewer:"), viewerButton_);
    form->addRow(tr("Encoder:"), encoderButton_);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    QPushButton* learnMore = buttons->addButton(tr("Learn More"), QDialogButtonBox::HelpRole);
    learnMore->setObjectName(QStringLiteral("learnMoreButton"));
    layout->addWidget(buttons);
    connect(save, &QPushButton::clicked, this, &ContentRuleEditViewController::saveRule);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(learnMore, &QPushButton::clicked, this, [] {
        // Patterns are Redis globs, as KEYS and SCAN's MATCH read them.
        QDesktopServices::openUrl(QUrl(QStringLiteral("https://redis.io/docs/latest/commands/keys/")));
    });
    setRule(nullptr);
}

void ContentRuleEditViewController::setRule(ContentRulePtr rule)
{
    rule_ = std::move(rule);
    encoderItems_ = encoderMenu(SettingsStore::standard());
    const ContentRuleForm shown = ContentRuleForm::fill(rule_.get(), encoderItems_);
    nameTextField_->setText(shown.name);
    startPopUp(typeButton_, tr("Any Type"));
    for (const RedisKeyType type : ContentRuleForm::ruleKeyTypes())
        typeButton_->addItem(displayName(type));
    startPopUp(viewerButton_, tr("Automatic"));
    viewerButton_->addItems({tr("Plain"), QStringLiteral("JSON"), tr("Hex")});
    startPopUp(encoderButton_, tr("Automatic"));
    for (const EncoderMenuItem& item : encoderItems_) {
        if (item.isSeparator)
            encoderButton_->insertSeparator(encoderButton_->count());
        else
            encoderButton_->addItem(item.title);
    }
    typeButton_->setCurrentIndex(shown.typeIndex);
    viewerButton_->setCurrentIndex(shown.viewerIndex);
    encoderButton_->setCurrentIndex(shown.encoderIndex);
}

ContentRuleForm ContentRuleEditViewController::form() const
{
    ContentRuleForm form;
    form.name = nameTextField_->text();
    form.typeIndex = typeButton_->currentIndex();
    form.viewerIndex = viewerButton_->currentIndex();
    form.encoderIndex = encoderButton_->currentIndex();
    form.encoderItems = encoderItems_;
    return form;
}

void ContentRuleEditViewController::saveRule()
{
    if (callback)
        callback(form().save());
    accept();
}

} // namespace dravo
