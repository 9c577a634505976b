#include "connections/ProtectionLevelViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QSpacerItem>

#include "connections/ConnectionFormViews.h"
#include "model/Alert.h"

namespace dravo {

namespace {

QLabel* description(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setContentsMargins(20, 0, 0, 0);
    makeSecondaryLabel(label);
    return label;
}

}  // namespace

ProtectionLevelViewController::ProtectionLevelViewController(ConfigManager& configs, AlertPresenter& alerts,
                                                             std::optional<QString> configId, QWidget* parent)
    : ModalSheet(parent), choice_(configs, std::move(configId)), alerts_(alerts) {
    setObjectName(QStringLiteral("protectionLevelViewController"));
    setWindowTitle(tr("Protection Level"));
    auto* titleLabel = new QLabel(tr("Protection level:"), this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    defaultButton_ = new ReadableRadioButton(tr("Default Mode"), this);
    defaultButton_->setObjectName(QStringLiteral("defaultButton"));
    alertButton_ = new ReadableRadioButton(tr("Alert Mode"), this);
    alertButton_->setObjectName(QStringLiteral("alertButton"));
    for (QRadioButton* button : {defaultButton_, alertButton_}) {
        QFont bold = button->font();
        bold.setBold(true);
        button->setFont(bold);
    }
    QVBoxLayout* layout = contentLayout();
    layout->addWidget(titleLabel);
    layout->addSpacing(20);
    layout->addWidget(defaultButton_);
    layout->addSpacing(4);
    layout->addWidget(description(tr("Send commands to the server without any warnings."), this));
    layout->addSpacing(12);
    layout->addWidget(alertButton_);
    layout->addSpacing(4);
    layout->addWidget(description(tr("Warn before sending commands that could modify the server."), this));
    layout->addSpacing(12);
    finishButtons();
    // The sheet takes its content's size, so its width is set by a strut
    // there: wrapped texts then break at that width.
    contentLayout()->addSpacerItem(new QSpacerItem(380, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));

    connect(defaultButton_, &QRadioButton::clicked, this, &ProtectionLevelViewController::showDefaultSelected);
    connect(alertButton_, &QRadioButton::clicked, this, &ProtectionLevelViewController::showAlertSelected);
    if (choice_.storedIsAlert())
        showAlertSelected();
    else
        showDefaultSelected();
}

void ProtectionLevelViewController::showDefaultSelected() {
    choice_.select(false);
    defaultButton_->setChecked(true);
    saveButton()->setEnabled(choice_.saveEnabled());
}

void ProtectionLevelViewController::showAlertSelected() {
    choice_.select(true);
    alertButton_->setChecked(true);
    saveButton()->setEnabled(choice_.saveEnabled());
}

void ProtectionLevelViewController::save() {
    bool writeFailed = false;
    choice_.save(&writeFailed);
    if (writeFailed)
        showAlert(alerts_, parentWidget() ? parentWidget()->window() : nullptr,
                  tr("The protection level applies now but could not be written to the settings file."));
    dismiss();
}

}  // namespace dravo
