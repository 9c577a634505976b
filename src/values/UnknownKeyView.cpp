/*
 * Shows a centred message in place of a value, built in one of two ways. With a context that has a
 * connection, the constructor sends TYPE and fills in the labels when the reply reaches the main
 * thread; typeNotRead starts from an error already at hand and sends nothing. Both failure paths
 * end in showTypeNotRead, which picks its wording from the server's text.
 */
#include "values/UnknownKeyView.h"

#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "protocol/RedisError.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

namespace {

const QString& unsupportedText()
{
    // Translated once, at the first call; a language change after that leaves it as it is.
    static const QString text = QObject::tr("Unsupported key type");
    return text;
}

// The server's text without the client's "(Redis) " before it.
QString serverText(const vantor::Error& error)
{
    // "(Redis) NOPERM …" becomes "NOPERM …", which lets showTypeNotRead test how the server's own
    // text starts.
    const QString message = QString::fromStdString(error.message());
    const QLatin1String prefix(vantor::RedisError::kPrefix.data(), qsizetype(vantor::RedisError::kPrefix.size()));
    return message.startsWith(prefix) ? message.mid(prefix.size()) : message;
}

} // namespace

std::function<void(QWidget*)>& UnknownKeyView::featureRequestOpener()
{
    // One opener shared by all views, returned by reference so that assigning to the result sets
    // it.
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
    // Type names and error texts come from the server: as plain text, any markup in them is shown
    // literally.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setWordWrap(true);
    titleLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(titleLabel_);
    detailLabel_ = new QLabel(this);
    detailLabel_->setObjectName(QStringLiteral("detailLabel"));
    detailLabel_->setAlignment(Qt::AlignCenter);
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setWordWrap(true);
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailLabel_->hide();
    layout->addWidget(detailLabel_);
    button_ = new QPushButton(tr("Request Support"), this);
    button_->setObjectName(QStringLiteral("featureRequestButton"));
    // Offered once the server has named a type.
    button_->hide();
    // The opener is looked up again at each click, as it may have changed since the button was
    // shown.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (const auto& open = featureRequestOpener())
            open(this);
    });
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addStretch();

    if (!context || !context->redis)
        return;
    QPointer<UnknownKeyView> self(this);
    // A reply that is not a string becomes nullopt: the title then stays without a type and the
    // button stays hidden.
    auto text = context->redis->send(QStringLiteral("TYPE"), {context->name})
                    .map([](const vantor::RESPValue& v) -> std::optional<QString> {
                        const auto s = v.string();
                        return s ? std::optional(QString::fromStdString(*s)) : std::nullopt;
                    });
    hopToMainThread(text).whenComplete([self](const vantor::Result<std::optional<QString>>& type) {
        if (!self)
            return;
        if (!type.ok()) {
            self->showTypeNotRead(type.error());
            return;
        }
        if (!type.value())
            return;
        // A type "graphdata" gives "Unsupported key type: graphdata". Both texts go in with one
        // arg call, so a "%1" inside the type name is not replaced.
        self->titleLabel_->setText(tr("%1: %2").arg(unsupportedText(), *type.value()));
        self->button_->setVisible(bool(featureRequestOpener()));
        // Looked up when the reply comes, and called only if TYPE returned a string.
        if (self->typeRead)
            self->typeRead(*type.value());
    });
}

UnknownKeyView* UnknownKeyView::typeNotRead(const vantor::Error& error, QWidget* parent)
{
    // Without a context the constructor stops after building the widgets, so TYPE is not sent a
    // second time.
    auto* view = new UnknownKeyView(std::nullopt, parent);
    view->showTypeNotRead(error);
    return view;
}

void UnknownKeyView::showTypeNotRead(const vantor::Error& error)
{
    const QString said = serverText(error);
    // The space makes this match the whole error code, not a longer word that begins with it.
    if (said.startsWith(QLatin1String("NOPERM "))) {
        titleLabel_->setText(tr("This user may not run TYPE, so the key's type cannot be read."));
        detailLabel_->setText(tr("The user's rights on this server (its ACL rules) leave out the TYPE command, "
                                 "which tells which kind of value a key holds. Ask the server's administrator to "
                                 "allow TYPE for this user, or connect as another user.\nThe server said: %1")
                                  .arg(said));
    } else {
        titleLabel_->setText(tr("The key's type could not be read."));
        const QString reason = DravoError::wrap(error).errorDescription();
        detailLabel_->setText(tr("TYPE failed: %1").arg(reason.isEmpty() ? said : reason));
    }
    detailLabel_->show();
    button_->hide();
}

} // namespace dravo
