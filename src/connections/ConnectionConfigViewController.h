#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "connections/ConnectionGeneralSettings.h"
#include "connections/ContentRuleList.h"
#include "model/ContentRule.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace dravo {

class AlertPresenter;
class ConfigManager;
class SettingsStore;

// What the settings window needs from the program.
struct ConnectionConfigServices {
    ConfigManager& configs;
    SettingsStore& settings;
    // Opens the rule editor as a sheet on `presenter`: `rule` null makes a
    // new rule; `done` hears the edited rule, never on cancel.
    std::function<void(QWidget* presenter, ContentRulePtr rule, std::function<void(ContentRulePtr)> done)>
        editRule;
    // Shows the application's preferences; `pane` names one ("encoder") or is empty.
    std::function<void(const QString& pane)> showPreferences;
    // The help page on content rules, installed with the program; none
    // hides the help button.
    std::optional<QUrl> contentRulesHelpPage;
    // Where a change that could not be saved is reported; none reports nothing.
    AlertPresenter* alerts = nullptr;
};

// The "General" tab: scan count, default database and key pattern,
// keep-alive and delete confirmation. Every change is stored at once.
class ConnectionConfigGeneralViewController : public QWidget {
    Q_OBJECT
  public:
    ConnectionConfigGeneralViewController(const ConnectionConfigServices& services,
                                          std::optional<QString> configId, QWidget* parent = nullptr);

  private:
    void loadSettings();
    // After a change: a failed write is reported and the pane shows the
    // stored settings again.
    void stored(bool saved);
    ConnectionConfigServices services_;
    ConnectionGeneralSettings settings_;
    QLineEdit* scanCountTextField_;
    QLineEdit* defaultDBTextField_;
    QLineEdit* defaultKeyPatternTextField_;
    QCheckBox* keepAliveButton_;
    QCheckBox* enableDeleteConfirmationButton_;
};

// The "Content Rules" tab: the connection's rules in the order they are
// tried, with add, edit and remove.
class ConnectionConfigContentRuleViewController : public QWidget {
    Q_OBJECT
  public:
    ConnectionConfigContentRuleViewController(const ConnectionConfigServices& services,
                                              std::optional<QString> configId, QWidget* parent = nullptr);

    QTableWidget* tableView() const { return tableView_; }
    ContentRuleList& list() { return list_; }

    void addRule();
    void editRule();
    void removeRule();
    void reloadRules();

  private:
    void updateButtons();
    int selectedRow() const;
    // Reports a change that did not happen, then shows the stored rules.
    void changed(ContentRuleList::Change change);

    ConnectionConfigServices services_;
    ContentRuleList list_;
    QTableWidget* tableView_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QPushButton* editButton_;
    QLabel* customRuleLabel_;
};

// The settings window of one saved connection: "General" and "Content Rules".
class ConnectionConfigViewController : public QWidget {
    Q_OBJECT
  public:
    ConnectionConfigViewController(const ConnectionConfigServices& services, std::optional<QString> configId,
                                   std::optional<int> defaultTabIndex = std::nullopt, QWidget* parent = nullptr);

    QTabWidget* tabView() const { return tabs_; }

  private:
    QTabWidget* tabs_;
};

}  // namespace dravo
