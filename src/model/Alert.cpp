/*
 * Turns errors and plain texts into alerts and hands them to the caller's AlertPresenter, passing
 * the window through unchanged.
 */
#include "model/Alert.h"

#include "model/DravoError.h"

namespace dravo {

void showError(AlertPresenter& presenter, QObject* window, const DravoError& error)
{
    // makeAlert may return nothing; present is then not called.
    if (auto alert = error.makeAlert())
        presenter.present(*alert, window);
}

void showAlert(AlertPresenter& presenter, QObject* window, const QString& title, const QString& message)
{
    Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    presenter.present(alert, window);
}

void showAlert(AlertPresenter& presenter, QObject* window, const QString& message)
{
    Alert alert;
    alert.messageText = message;
    presenter.present(alert, window);
}

} // namespace dravo
