/*
 * Supplies simple replacements for the connection window and the connection sheets. The opener
 * builds a plain window with a centred label from the configuration, and the sheet methods each
 * raise an alert over the presenter's top-level window.
 */
#include "app/StandInWindows.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>

namespace dravo {

namespace {

// A free function has no class context for translations, so the context name is given here.
QString tr(const char* text) { return QCoreApplication::translate("StandInWindows", text); }

}  // namespace

// The last parameter is unnamed because the key is not used. Host "cache", port 6379 and database
// 2 give "cache:6379 database 2".
QWidget* StandInWindowOpener::openConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                                   std::optional<QByteArray>) {
    if (!config) return nullptr;
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("managerWindow"));
    // Closing the window deletes it, so a caller must not use the returned pointer after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(config->displayName());
    QString text = tr("%1:%2").arg(config->host).arg(config->port);
    if (database) text += QLatin1Char(' ') + tr("database %1").arg(*database);
    auto* label = new QLabel(text, window);
    label->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(label);
    window->resize(720, 480);
    window->show();
    return window;
}

void StandInConnectionSheets::newServer(QWidget* presenter) {
    showAlert(alerts_, presenter ? presenter->window() : nullptr,
              tr("The connection form is not available yet."));
}

// The saved callback is ignored and never runs, as nothing can be edited here.
void StandInConnectionSheets::editConnection(const ConfigPtr&, QWidget* presenter, std::function<void()>) {
    showAlert(alerts_, presenter ? presenter->window() : nullptr,
              tr("The connection form is not available yet."));
}

void StandInConnectionSheets::exportConnection(const ConfigPtr&, QWidget* presenter) {
    showAlert(alerts_, presenter ? presenter->window() : nullptr, tr("Exporting is not available yet."));
}

}  // namespace dravo
