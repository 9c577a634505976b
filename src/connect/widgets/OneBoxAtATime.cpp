#include "connect/widgets/OneBoxAtATime.h"

#include "connect/widgets/AuthInputViewController.h"
#include "connect/widgets/ProtectionAlert.h"
#include "connect/widgets/SSHPasswordDialog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <utility>

namespace dravo {

namespace {

// A message or a question: a message box (the program's alerts and
// questions), the alert mode's question, a password question. A sheet is
// none: it tells of its own work itself, or over the window while it shows.
bool isBox(const QDialog* dialog)
{
    return qobject_cast<const QMessageBox*>(dialog) || qobject_cast<const ProtectionAlert*>(dialog) ||
           qobject_cast<const AuthInputViewController*>(dialog) || qobject_cast<const SSHPasswordDialog*>(dialog);
}

// The boxes that wait for a window, one window each: a child of the window,
// so what waits goes with it.
class WindowBoxTurns : public QObject {
public:
    explicit WindowBoxTurns(QWidget* window) : QObject(window), window_(window)
    {
        setObjectName(QStringLiteral("oneBoxAtATime"));
    }

    static WindowBoxTurns& of(QWidget* window)
    {
        for (QObject* child : window->children()) {
            if (auto* turns = dynamic_cast<WindowBoxTurns*>(child))
                return *turns;
        }
        return *new WindowBoxTurns(window);
    }

    void add(QObject* context, std::function<void()> then)
    {
        if (running_ && !openBox()) {
            // What a turn asks for while no box is open yet is part of it.
            then();
            return;
        }
        waiting_.push_back(Turn{context, context != nullptr, std::move(then)});
        if (!running_ && !watching_)
            next();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watching_ && watched == box_ && event->type() == QEvent::Hide)
            boxWent();
        return false;
    }

private:
    struct Turn {
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> then;
    };

    // A visible modal box over this window, or over every window.
    QDialog* openBox() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QDialog*>(widget);
            if (!box || !isBox(box) || !box->isVisible() || box->windowModality() == Qt::NonModal)
                continue;
            const QWidget* over = box->parentWidget() ? box->parentWidget()->window() : nullptr;
            if (over == window_ || box->windowModality() == Qt::ApplicationModal)
                return box;
        }
        return nullptr;
    }

    void next()
    {
        running_ = true;
        while (!waiting_.empty()) {
            if (QDialog* box = openBox()) {
                watch(box);
                break;
            }
            Turn turn = std::move(waiting_.front());
            waiting_.pop_front();
            if (turn.hadContext && !turn.context)
                continue;
            turn.then();
        }
        running_ = false;
    }

    // The next turn comes once `box` has gone from the screen: hidden
    // (answered, closed) or deleted with its owner.
    void watch(QDialog* box)
    {
        watching_ = true;
        box_ = box;
        box->installEventFilter(this);
        connect(box, &QObject::destroyed, this, &WindowBoxTurns::boxWent);
    }

    void boxWent()
    {
        if (!watching_)
            return;
        watching_ = false;
        if (QDialog* box = box_.data()) {
            box->removeEventFilter(this);
            disconnect(box, &QObject::destroyed, this, &WindowBoxTurns::boxWent);
        }
        box_ = nullptr;
        // Once the box has closed all the way and its answer was delivered.
        QTimer::singleShot(0, this, [this] {
            if (!running_ && !watching_)
                next();
        });
    }

    QWidget* window_;
    std::deque<Turn> waiting_;
    QPointer<QDialog> box_;
    bool watching_ = false;
    bool running_ = false;
};

} // namespace

void whenNoBoxIsOpen(QWidget* over, QObject* context, std::function<void()> then)
{
    QWidget* window = over ? over->window() : nullptr;
    if (!window) {
        then();
        return;
    }
    WindowBoxTurns::of(window).add(context, std::move(then));
}

} // namespace dravo
