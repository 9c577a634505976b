#pragma once

#include "browser/KeyContentHost.h"

#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

namespace dravo {

// The value view of a key whose type Dravo cannot show (a module type): says
// so and names the type as the server spells it.
class UnknownKeyView : public QWidget {
    Q_OBJECT
public:
    explicit UnknownKeyView(std::optional<KeyContentContext> context, QWidget* parent = nullptr);

    // Where the feature-request button leads; the button is hidden while the
    // program has no such page.
    static QUrl featureRequestUrl();

    QLabel* titleLabel() const { return titleLabel_; }

private:
    QLabel* titleLabel_;
};

} // namespace dravo
