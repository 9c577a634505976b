#pragma once

#include "browser/KeyContentHost.h"

#include <QWidget>

class QLabel;

namespace dravo {

// A content area for the key list's tests: it holds the open key's context
// and names the key, or shows the empty state (the program's content area
// is the value views' container, a layer above the key list).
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
