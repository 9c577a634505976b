#pragma once

#include <QWidget>

namespace dravo {

// A toolbar spacer that keeps the item after it centred in the toolbar.
class AdaptiveSpaceItem : public QWidget {
    Q_OBJECT
public:
    explicit AdaptiveSpaceItem(QWidget* parent = nullptr);

    // The spacer's width for a spacer starting at x, a next item `nextWidth`
    // wide and a toolbar `containerWidth` wide: (W − w) / 2 − x, at least 0.
    // Without a next item (nextWidth < 0) or at x <= 0 the width stays `current`.
    static int adaptiveWidth(int x, int nextWidth, int containerWidth, int current);

    // The item after this one in its toolbar's layout, or null.
    QWidget* nextItem() const;
    // Recomputes the width from the current places.
    void updateWidth();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

} // namespace dravo
