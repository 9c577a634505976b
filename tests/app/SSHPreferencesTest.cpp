/*
 * Drives the SSH preferences pane by calling its click handlers, then checks its labels, buttons
 * and table against the stored settings and the alerts raised. File panels never open for real: a
 * chooser installed in the fixture records the request and hands back a scripted answer. A test
 * therefore sets the answer first, clicks, and then looks at the pane and at the settings. The
 * last test only writes a picture and is skipped unless a folder is given for it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "PreferencesFixture.h"
#include "app/preferences/SSHPreferenceViewController.h"
#include "model/BookmarkJson.h"
#include "support/FakeDesktopOpener.h"
#include "support/Patience.h"

namespace dravo {
namespace {

class SSHPreferences : public test::PreferencesFixture {
protected:
    void SetUp() override
    {
        pane = std::make_unique<SSHPreferenceViewController>(services());
        // The lambda reads the answer when a panel is requested, not now, so a test can change it
        // between two clicks on the same pane.
        pane->setFileChooser([this](const SSHPreferenceViewController::FilePanel& panel) {
            panels.push_back(panel);
            return answer;
        });
        pane->loadViewIfNeeded();
        pane->resize(560, 420);
    }

    // Returns the full path of a small file in the test's folder. The text is on disk by the time
    // the caller has the path, because the QFile closes as it goes out of scope.
    QString makeFile(const QString& name)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("Host *\n");
        return file.fileName();
    }

    std::unique_ptr<SSHPreferenceViewController> pane;
    std::vector<SSHPreferenceViewController::FilePanel> panels;
    // Empty means the user cancelled the panel. A value stays in force for later clicks until a
    // test replaces it.
    std::optional<QString> answer;
};

TEST_F(SSHPreferences, ConfigFileIsChosenChangedAndCleared)
{
    EXPECT_EQ(pane->filePickButton()->text(), "Select...");
    // The pane is not shown in this test, so isVisible() would be false for either state;
    // isHidden() tells them apart.
    EXPECT_TRUE(pane->clearButton()->isHidden());

    // Cancelling changes nothing.
    pane->filePickButtonClick();
    // Stops the test here on a wrong count, since the lines below index the first entry.
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, "Choose SSH config file:");
    EXPECT_EQ(panels[0].startFolder, QDir::homePath() + "/.ssh");
    EXPECT_TRUE(panels[0].configFileFilter);
    EXPECT_FALSE(panels[0].foldersCanBeChosen);
    EXPECT_FALSE(settings->contains("sshConfigFile"));

    answer = makeFile("config");
    pane->filePickButtonClick();
    EXPECT_EQ(pane->sshConfigFileLabel()->text(), *answer);
    EXPECT_EQ(pane->filePickButton()->text(), "Change...");
    EXPECT_FALSE(pane->clearButton()->isHidden());
    ASSERT_TRUE(sshConfigFileBookmark(*settings));
    EXPECT_EQ(sshConfigFileBookmark(*settings)->resolve().url().toLocalFile(), *answer);

    // A file that is gone shows as none but stays stored.
    QFile::remove(*answer);
    // A second pane over the same services has to start from the stored setting, not from what the
    // first pane still displays.
    auto fresh = std::make_unique<SSHPreferenceViewController>(services());
    fresh->loadViewIfNeeded();
    EXPECT_EQ(fresh->filePickButton()->text(), "Select...");
    EXPECT_TRUE(fresh->sshConfigFileLabel()->text().isEmpty());
    EXPECT_TRUE(settings->contains("sshConfigFile"));

    pane->clearButtonClick();
    EXPECT_FALSE(settings->contains("sshConfigFile"));
    EXPECT_EQ(pane->filePickButton()->text(), "Select...");
    EXPECT_TRUE(pane->clearButton()->isHidden());
}

TEST_F(SSHPreferences, FileThatCannotBeKeptShowsTheAlertAndStoresNothing)
{
    // This path is never created, so a bookmark for it cannot be kept. Both buttons are tried,
    // which gives two alerts, one per click.
    answer = dir.filePath("missing");
    pane->filePickButtonClick();
    pane->addButtonClick();
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].messageText, "Failed to open the file.");
    EXPECT_EQ(alerts.shown[0].informativeText, "Please try to select another file and try again.");
    EXPECT_FALSE(settings->contains("sshConfigFile"));
    EXPECT_FALSE(settings->contains("accessibleFiles"));
}

TEST_F(SSHPreferences, ConfigPanelOffersNoPublicKeysIdRsaOrKnownHosts)
{
    struct Case {
        const char* path;
        bool folder;
        bool enabled;
    };
    // The name rules apply to files only: id_ed25519.pub is refused, while a folder called
    // keys.pub stays selectable.
    for (const Case c : {Case{"/home/u/.ssh/id_ed25519.pub", false, false}, Case{"/home/u/.ssh/id_rsa", false, false},
                         Case{"/home/u/.ssh/known_hosts", false, false}, Case{"/home/u/.ssh/id_ed25519", false, true},
                         Case{"/home/u/.ssh/bastion.conf", false, true}, Case{"/home/u/.ssh/config", false, true},
                         Case{"/home/u/.ssh/keys.pub", true, true}})
        EXPECT_EQ(SSHPreferenceModel::shouldEnable(c.path, c.folder), c.enabled) << c.path;
}

TEST_F(SSHPreferences, GrantedFilesAreAddedRemovedAndTheSettingGoesWithTheLast)
{
    EXPECT_FALSE(pane->removeButton()->isEnabled());
    answer = makeFile("id_ed25519");
    pane->addButtonClick();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, "Choose a file or folder to grant Dravo access to:");
    EXPECT_TRUE(panels[0].foldersCanBeChosen);
    // The rows become the file, the folder and the folder again, so the count is 3 although only
    // two paths differ.
    answer = dir.path();
    pane->addButtonClick();
    pane->addButtonClick();  // the same entry twice is allowed
    ASSERT_EQ(pane->tableView()->rowCount(), 3);
    EXPECT_EQ(pane->tableView()->item(0, 0)->text(), dir.filePath("id_ed25519"));
    EXPECT_EQ(accessibleFileBookmarks(*settings).size(), 3);

    // Remove needs a selection; the selection stays on its row.
    pane->tableView()->selectRow(1);
    EXPECT_TRUE(pane->removeButton()->isEnabled());
    pane->removeButtonClick();
    EXPECT_EQ(pane->tableView()->rowCount(), 2);
    EXPECT_EQ(accessibleFileBookmarks(*settings).size(), 2);

    // Two rows are left, the file and one folder entry. Row 1 goes first, then row 0, and the
    // emptied list takes its settings key with it.
    pane->tableView()->selectRow(1);
    pane->removeButtonClick();
    pane->tableView()->selectRow(0);
    pane->removeButtonClick();
    EXPECT_EQ(pane->tableView()->rowCount(), 0);
    EXPECT_FALSE(settings->contains("accessibleFiles"));
    EXPECT_FALSE(pane->removeButton()->isEnabled());
}

TEST_F(SSHPreferences, GoneGrantedEntryShowsItsError)
{
    answer = makeFile("included.conf");
    pane->addButtonClick();
    QFile::remove(*answer);
    // Makes the pane look at its entries again after the deletion. The row remains, but its text
    // is no longer the path.
    pane->viewDidAppear();
    ASSERT_EQ(pane->tableView()->rowCount(), 1);
    EXPECT_NE(pane->tableView()->item(0, 0)->text(), *answer);
    EXPECT_FALSE(pane->tableView()->item(0, 0)->text().isEmpty());
}

// The help button opens its page with the desktop's opener; when there is
// none, or it fails, an alert says so and gives the page's address.
TEST_F(SSHPreferences, HelpOpensTheDocumentationPageOrSaysWhereItIs)
{
    for (const auto kind : {test::FakeDesktopOpener::Kind::opens, test::FakeDesktopOpener::Kind::fails,
                            test::FakeDesktopOpener::Kind::none}) {
        SCOPED_TRACE(int(kind));
        test::FakeDesktopOpener opener(kind);
        // Alerts from the previous round would otherwise be taken for this one's, as the checks
        // below read the first entry.
        alerts.shown.clear();
        pane->findChild<QToolButton*>("helpButton")->click();
        if (kind != test::FakeDesktopOpener::Kind::none) {
            ASSERT_TRUE(opener.waitForRuns(1));
            EXPECT_TRUE(opener.opened()[0].endsWith("/custom-ssh-config")) << opener.opened()[0].toStdString();
        }
        if (kind == test::FakeDesktopOpener::Kind::opens) {
            EXPECT_TRUE(alerts.shown.empty());
            continue;
        }
        // The alert may arrive after click() has returned, so the event loop runs until it is
        // there or patience ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.empty(); }, vantor::test::patienceMs));
        EXPECT_EQ(alerts.shown[0].messageText, "The help page could not be opened");
        EXPECT_TRUE(alerts.shown[0].informativeText.contains("/custom-ssh-config"))
            << alerts.shown[0].informativeText.toStdString();
    }
    // Checks the list outside the loop, not the opener's own record of what it was given.
    EXPECT_TRUE(opened.isEmpty()) << "the page is not a folder the desktop shows";
}

TEST_F(SSHPreferences, Screenshot)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    answer = makeFile("config");
    pane->filePickButtonClick();
    answer = makeFile("id_ed25519");
    pane->addButtonClick();
    answer = dir.path();
    pane->addButtonClick();
    pane->show();
    // Creates missing parent folders too; save() does not create them and would return false.
    QDir().mkpath(folder);
    EXPECT_TRUE(pane->grab().save(folder + "/preferences-ssh.png"));
}

}  // namespace
}  // namespace dravo
