#pragma once

#include <QMainWindow>
#include <QStringList>

#include <optional>
#include <vector>

class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace dravo {

class PreferencePane;

// The preferences window: one toolbar button per pane (title and image),
// the chosen pane below. Made once and kept; closing it keeps its panes as
// they are. Main thread only.
class PreferencesWindowController : public QMainWindow {
    Q_OBJECT
public:
    // Takes the panes in toolbar order.
    explicit PreferencesWindowController(std::vector<PreferencePane*> panes, QWidget* parent = nullptr);
    ~PreferencesWindowController() override;

    // Shows the window on the pane with that identifier; without one (or with
    // an unknown one) on the pane it showed last, the first pane the first
    // time. Brings the window to the front and gives it the focus.
    void showWindow(const std::optional<QString>& paneIdentifier = std::nullopt);

    // Makes the pane with that identifier the shown one; false for an
    // unknown identifier, which changes nothing.
    bool selectPane(const QString& identifier);

    QStringList paneIdentifiers() const;
    PreferencePane* pane(const QString& identifier) const;
    PreferencePane* currentPane() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPane(PreferencePane* pane);

    std::vector<PreferencePane*> panes_;
    QToolBar* toolbar_ = nullptr;
    QActionGroup* actions_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    PreferencePane* current_ = nullptr;
};

} // namespace dravo
