#pragma once

#include "app/preferences/PreferencePane.h"

#include <QList>
#include <QUrl>

class QMenu;
class QPushButton;
class QTableWidget;

namespace dravo {

class SegmentedControlWithMenu;

// The encoder pane: lists the encoder scripts of the scripts folder, enables
// them for the encoder menus ("enabledEncoders"), opens the folder and leads
// to the documentation on writing scripts.
class EncoderPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    explicit EncoderPreferenceViewController(PreferenceServices services, QWidget* parent = nullptr);
    ~EncoderPreferenceViewController() override;

    // The list a click on a script's checkbox stores: the stored scripts
    // that are still listed (in stored order), with the script appended
    // (on) or removed (off).
    static QList<QUrl> enabledAfterClick(const QList<QUrl>& stored, const QList<QUrl>& files, const QUrl& script,
                                         bool on);

    const QList<QUrl>& files() const { return files_; }
    QTableWidget* tableView() const { return tableView_; }
    SegmentedControlWithMenu* addEncoderButton() const { return addEncoderButton_; }
    QPushButton* reloadButton() const { return reloadButton_; }

    void viewDidAppear() override;
    void reloadButtonClick();
    // The enable checkbox of a row was clicked and now shows `on`.
    void enabledButtonClick(int row, bool on);
    void addEncoderClick(int segment);
    void openScriptFolder();

protected:
    void viewDidLoad() override;

private:
    void listScripts();
    void reloadTable();

    PreferenceServices services_;
    QList<QUrl> files_;
    SegmentedControlWithMenu* addEncoderButton_ = nullptr;
    QMenu* folderMenu_ = nullptr;
    QTableWidget* tableView_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
};

} // namespace dravo
