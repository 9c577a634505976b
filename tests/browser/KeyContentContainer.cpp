/*
 * Shows one centred label for whichever state was last asked for and keeps the open key's context
 * beside it. Each show method updates both together, so context_ holds a value only while a key is
 * displayed.
 */
#include "browser/KeyContentContainer.h"

#include "model/DisplayHelpers.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dravo {

KeyContentContainer::KeyContentContainer(QWidget* parent) : QWidget(parent), label_(new QLabel(this))
{
    setObjectName(QStringLiteral("contentArea"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setObjectName(QStringLiteral("contentLabel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    showEmptyStatus();
}

void KeyContentContainer::showEmptyStatus()
{
    context_.reset();
    label_->setText(tr("No key selected"));
}

void KeyContentContainer::showKeyContent(const KeyContentContext& context)
{
    context_ = context;
    // Without a type yet, the second line reads Loading.
    label_->setText(displayString(context.name) + QStringLiteral("\n") +
                    (context.type ? displayName(*context.type) : tr("Loading")));
}

void KeyContentContainer::showQueryConsole()
{
    context_.reset();
    label_->setText(tr("Command Query"));
}

} // namespace dravo
