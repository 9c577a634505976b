#include "values/UnknownKeyView.h"

#include "platform/MainThreadExecutor.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

namespace {

const QString& unsupportedText()
{
    static const QString text = QObject::tr("Unsupported key type");
    return text;
}

} // namespace

std::function<void(QWidget*)>& UnknownKeyView::featureRequestOpener()
{
    static std::function<void(QWidget*)> opener;
    return opener;
}

UnknownKeyView::UnknownKeyView(std::optional<KeyContentContext> context, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("unknownKeyView"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    titleLabel_ = new QLabel(unsupportedText(), this);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(titleLabel_);
    auto* button = new QPushButton(tr("Request Support"), this);
    button->setObjectName(QStringLiteral("featureRequestButton"));
    button->setVisible(bool(featureRequestOpener()));
    connect(button, &QPushButton::clicked, this, [this] {
        if (const auto& open = featureRequestOpener())
            open(this);
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch();

    if (!context || !context->redis)
        return;
    QPointer<UnknownKeyView> self(this);
    auto text = context->redis->send(QStringLiteral("TYPE"), {context->name})
                    .map([](const vantor::RESPValue& v) -> std::optional<QString> {
                        const auto s = v.string();
                        return s ? std::optional(QString::fromStdString(*s)) : std::nullopt;
                    });
    hopToMainThread(text).whenSuccess([self](const std::optional<QString>& type) {
        if (self && type)
            self->titleLabel_->setText(tr("%1: %2").arg(unsupportedText(), *type));
    });
}

} // namespace dravo
