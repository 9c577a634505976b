#pragma once

#include "browser/KeyContentHost.h"
#include "runtime/Error.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace dravo {

// The value view of a key whose type Dravo cannot show (a module type): says
// so and names the type as the server spells it. A TYPE that fails says why
// instead (a user whose rights leave out TYPE is told that in words), and
// support is offered only for a type the server named.
class UnknownKeyView : public QWidget {
    Q_OBJECT
public:
    explicit UnknownKeyView(std::optional<KeyContentContext> context, QWidget* parent = nullptr);
    // The view of a key whose type could not be read: TYPE failed with `error`.
    static UnknownKeyView* typeNotRead(const vantor::Error& error, QWidget* parent = nullptr);

    // Where the feature-request button leads: the application sets it to
    // its Send Feedback window; the button is hidden while it is unset.
    static std::function<void(QWidget* from)>& featureRequestOpener();

    // Called with the server's reply to the view's TYPE.
    std::function<void(const QString& type)> typeRead;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    QPushButton* featureRequestButton() const { return button_; }

private:
    void showTypeNotRead(const vantor::Error& error);

    QLabel* titleLabel_;
    QLabel* detailLabel_;
    QPushButton* button_;
};

} // namespace dravo
