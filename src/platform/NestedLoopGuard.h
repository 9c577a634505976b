#pragma once

class QObject;

namespace dravo {

// Some waits still run a nested event loop on the main thread (a modal
// dialog's exec(), a keyring call). While one runs, the code that started
// it is still on the stack, and so is the object it belongs to: deleting
// that object inside the nested loop (a deferred delete posted there runs
// there) would leave the stack on freed memory. Code that takes a view away
// for a server event (a refresh, a deleted or renamed key, a disconnect)
// hands it to retireWhenLoopsEnd instead of deleteLater: with no nested loop
// running it is deleteLater at once, else it is kept (hidden by its owner)
// until the outermost nested loop has returned. Main thread only.
class NestedLoopScope {
public:
    NestedLoopScope();
    ~NestedLoopScope();
    NestedLoopScope(const NestedLoopScope&) = delete;
    NestedLoopScope& operator=(const NestedLoopScope&) = delete;
};

// While one lives (on the main thread), deferred deletes of main-thread
// objects that fall due are held back instead of run; when the outermost one
// ends they are posted again, so they run once control is back in the loop
// that ran its owner. An object deleted otherwise meanwhile is simply
// forgotten. Keyring calls run under one (see Keychain). Main thread only; a
// no-op elsewhere or without an application object.
class DeferredDeleteHold {
public:
    DeferredDeleteHold();
    ~DeferredDeleteHold();
    DeferredDeleteHold(const DeferredDeleteHold&) = delete;
    DeferredDeleteHold& operator=(const DeferredDeleteHold&) = delete;

private:
    bool active_ = false;
};

// Whether a nested loop marked by NestedLoopScope is running.
bool nestedLoopRunning();
// deleteLater now, or once the outermost nested loop has returned.
void retireWhenLoopsEnd(QObject* object);

} // namespace dravo
