#pragma once

#include <QEvent>

#include <memory>
#include <vector>

class QWidget;

namespace dravo {

// Typing kept for an editor that is not ready yet: key presses (a modifier
// pressed alone, or Escape, types nothing and is not kept) and committed
// input-method text, in the order typed. Once the editor is ready, what was kept goes
// into it as if typed then, at its caret.
class HeldInput {
public:
    // Keeps `event` when it is typing; false for any other event (and for
    // a lone modifier), which the caller handles as it would.
    bool hold(const QEvent* event);
    bool isEmpty() const { return events_.empty(); }
    // What was kept, oldest first; none is kept any more.
    std::vector<std::unique_ptr<QEvent>> take();
    // Keeps `earlier`'s typing before this one's (typing handed over from a
    // holder that goes).
    void prepend(HeldInput&& earlier);
    // Types what was kept into `target`, oldest first, and keeps none.
    void typeInto(QWidget* target);
    // Types `events` into `target`, oldest first.
    static void typeInto(QWidget* target, const std::vector<std::unique_ptr<QEvent>>& events);

private:
    std::vector<std::unique_ptr<QEvent>> events_;
};

} // namespace dravo
