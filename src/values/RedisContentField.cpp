/*
 * Lays out a caption, a selector and a bordered editor box for one value, and passes the
 * selector's change notices on to its host. The constructor builds the parts and makes this field
 * the selector's delegate, `configure` loads a value into them, and from then on edits come back
 * through `formatterSelectorDidChange`.
 */
#include "values/RedisContentField.h"

#include "values/FormatterSelector.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dravo {

RedisContentField::RedisContentField(ValuePrompts prompts, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("redisContentField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    formatterSelector_ = new FormatterSelector(std::move(prompts), this);
    formatterSelector_->delegate = this;
    label_ = new QLabel(tr("Content:"), this);
    label_->setObjectName(QStringLiteral("contentLabel"));
    formatterSelector_->setLeadingWidget(label_);
    // The editor sits in a box with a one-pixel separator-coloured border.
    editorContainerView_ = formatterSelector_->editorContainer();
    editorContainerView_->setObjectName(QStringLiteral("editorContainerView"));
    // A plain QWidget paints its style sheet's border only with this attribute, and the one-pixel
    // margins below keep the editor from covering it.
    editorContainerView_->setAttribute(Qt::WA_StyledBackground);
    editorContainerView_->setStyleSheet(QStringLiteral("#editorContainerView { border: 1px solid palette(mid); }"));
    editorContainerView_->layout()->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(formatterSelector_);
}

void RedisContentField::configure(const QString& caption, const std::optional<QString>& configId,
                                  ContentRulePtr matchedRule, const std::optional<QByteArray>& value)
{
    label_->setText(caption + QLatin1Char(':'));
    formatterSelector_->matchedRule = std::move(matchedRule);
    formatterSelector_->setConfigId(configId.value_or(QString()));
    formatterSelector_->setOriginalData(value.value_or(QByteArray()));
    // Comes last, once the rule, the connection and the bytes are all in place.
    formatterSelector_->reloadContent();
}

// `delegate` is neither owned nor cleared here, so it must outlive the field or be reset. It must
// not delete the field either, because `onChange` is read after it returns.
void RedisContentField::formatterSelectorDidChange(QObject*, bool changed)
{
    if (delegate)
        delegate->redisContentFieldDidChange(this, changed);
    if (onChange)
        onChange(changed);
}

} // namespace dravo
