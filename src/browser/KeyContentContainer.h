#pragma once

#include "browser/KeyContentHost.h"

#include <QWidget>

class QLabel;

namespace dravo {

// The content area until the value views and the console exist: it holds the
// open key's context and names the key, or shows the empty state.
class KeyContentContainer : public QWidget, public KeyContentHost {
    Q_OBJECT
public:
    explicit KeyContentContainer(QWidget* parent = nullptr);

    bool hasContent() const override { return true; }
    void showEmptyStatus() override;
    void showKeyContent(const KeyContentContext& context) override;
    void showQueryConsole() override;
    std::optional<KeyContentContext> currentKey() const override { return context_; }

private:
    QLabel* label_;
    std::optional<KeyContentContext> context_;
};

} // namespace dravo
