#pragma once

#include "browser/KeyContentHost.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace dravo {

// The value view of a key whose type Dravo cannot show (a module type): says
// so and names the type as the server spells it.
class UnknownKeyView : public QWidget {
    Q_OBJECT
public:
    explicit UnknownKeyView(std::optional<KeyContentContext> context, QWidget* parent = nullptr);

    // Where the feature-request button leads: the application sets it to
    // its Send Feedback window; the button is hidden while it is unset.
    static std::function<void(QWidget* from)>& featureRequestOpener();

    QLabel* titleLabel() const { return titleLabel_; }

private:
    QLabel* titleLabel_;
};

} // namespace dravo
