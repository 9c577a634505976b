#pragma once

#include <functional>
#include <optional>

#include "app/preferences/PreferencePane.h"
#include "app/preferences/SSHPreferenceModel.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace dravo {

// The SSH pane: the ssh configuration file SSH tunnels use, and further files
// and folders ssh needs to read (keys and files the configuration names).
// Each choice is stored at once as a bookmark.
class SSHPreferenceViewController : public PreferencePane {
    Q_OBJECT
  public:
    // An open panel as the pane asks for one.
    struct FilePanel {
        QString title;
        QString startFolder;
        bool foldersCanBeChosen = false;
        // Only the configuration file's panel: public keys, id_rsa and
        // known_hosts cannot be chosen.
        bool configFileFilter = false;
    };
    // Runs the panel; none when the user cancels. Tests install their own.
    using FileChooser = std::function<std::optional<QString>(const FilePanel&)>;

    explicit SSHPreferenceViewController(PreferenceServices services, QWidget* parent = nullptr);

    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    SSHPreferenceModel& model() { return model_; }

    QLabel* sshConfigFileLabel() const { return sshConfigFileLabel_; }
    QPushButton* filePickButton() const { return filePickButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QTableWidget* tableView() const { return tableView_; }
    QToolButton* addButton() const { return addButton_; }
    QToolButton* removeButton() const { return removeButton_; }

    void viewDidAppear() override;

  public slots:
    void filePickButtonClick();
    void clearButtonClick();
    void addButtonClick();
    void removeButtonClick();
    void helpButtonClick();

  protected:
    void viewDidLoad() override;

  private:
    void refreshConfigRow();
    void reloadTable();
    void selectionChanged();
    std::optional<QString> choose(const FilePanel& panel);

    PreferenceServices services_;
    SSHPreferenceModel model_;
    FileChooser chooser_;
    QWidget* configRow_ = nullptr;
    QLabel* sshConfigFileLabel_ = nullptr;
    QPushButton* filePickButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QTableWidget* tableView_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* removeButton_ = nullptr;
};

}  // namespace dravo
