/*
 * Drives the encoder preference pane against a real script folder and the fixture's settings.
 * Scripts are written to the folder first, then the pane is loaded or refreshed so that files()
 * and the table rows reflect them. Clicks on the row checkboxes are judged by the enabled list
 * that ends up in the settings. The add button is exercised too: its menu opens the folder, its
 * first segment opens the documentation, and both report failure through alerts.
 */
#include "PreferencesFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTableWidget>
#include <QToolButton>

#include "app/preferences/EncoderPreferenceViewController.h"
#include "app/widgets/SegmentedControlWithMenu.h"
#include "encoding/EncoderScriptFolder.h"
#include "model/EncoderMenu.h"
#include "support/FakeDesktopOpener.h"
#include "support/Patience.h"

namespace dravo {
namespace {

class EncoderPane : public test::PreferencesFixture {
protected:
    QString folder() { return services().scriptsFolder; }

    // Creates the folder on demand, so a test that has not called this yet runs without one. The
    // URL is built from the absolute path because the tests compare it for equality with the URLs
    // the pane lists.
    QUrl script(const QString& name, bool executable = true)
    {
        QDir().mkpath(folder());
        const QString path = QDir(folder()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\ncat\n");
        file.close();
        // setPermissions replaces the whole mode, so the file ends up as 0700, or 0600 when it is
        // not to be executable, whatever the umask gave it.
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        file.setPermissions(permissions);
        return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    }

    QStringList names(EncoderPreferenceViewController& pane)
    {
        QStringList result;
        for (int row = 0; row < pane.tableView()->rowCount(); ++row)
            result << pane.tableView()->item(row, 0)->text();
        // Sorted so that expected names can be written down without knowing the folder's listing
        // order.
        result.sort();
        return result;
    }

    QCheckBox* checkbox(EncoderPreferenceViewController& pane, const QUrl& url)
    {
        // Relies on row n of the table showing files()[n]. A script that is not listed gives null
        // instead of a lookup at row -1.
        const auto row = pane.files().indexOf(url);
        if (row < 0)
            return nullptr;
        return pane.tableView()->cellWidget(int(row), 1)->findChild<QCheckBox*>("enabledButton");
    }

    // Scripts written after this call are picked up through viewDidAppear() or
    // reloadButtonClick().
    std::unique_ptr<EncoderPreferenceViewController> loaded()
    {
        auto pane = std::make_unique<EncoderPreferenceViewController>(services());
        pane->loadViewIfNeeded();
        return pane;
    }
};

TEST_F(EncoderPane, ListsOnlyExecutableVisibleRegularFilesNamedEncoder)
{
    // From here to notes.txt each entry breaks one condition: no execute bit, a leading dot, a
    // directory, a capital E, and a name without the prefix.
    script("encoder_x", false);
    script(".encoder_hidden");
    QDir().mkpath(QDir(folder()).filePath("encoder_z"));
    script("Encoder_w");
    script("notes.txt");
    // The shown name is what remains after the prefix and the last extension are cut: encoder_.sh
    // gives an empty name and encoder_tar.gz.sh gives tar.gz.
    const QUrl empty = script("encoder_.sh");
    const QUrl base32 = script("encoder_base32.py");
    const QUrl tar = script("encoder_tar.gz.sh");
    // The link is left out even though its target is itself listed, and the script in sub shows
    // that the listing does not descend.
    QFile::link(base32.toLocalFile(), QDir(folder()).filePath("encoder_link"));
    QDir().mkpath(QDir(folder()).filePath("sub"));
    script("sub/encoder_deep");

    const QList<QUrl> listed = listEncoderScripts(folder());
    EXPECT_EQ(QSet<QUrl>(listed.begin(), listed.end()), (QSet<QUrl>{empty, base32, tar}));

    auto pane = loaded();
    EXPECT_EQ(names(*pane), (QStringList{"", "base32", "tar.gz"}));
    EXPECT_EQ(pane->files(), listed) << "in the folder listing's order";
}

TEST_F(EncoderPane, EnablingPrunesScriptsThatAreGone)
{
    const QUrl a = script("encoder_a.sh");
    const QUrl b = script("encoder_b.sh");
    auto pane = loaded();
    checkbox(*pane, a)->click();
    EXPECT_EQ(enabledEncoderScripts(*settings), QList<QUrl>{a});
    EXPECT_TRUE(checkbox(*pane, a)->isChecked());

    // a's file goes; the pane sees it when it is shown again.
    QFile::remove(a.toLocalFile());
    pane->viewDidAppear();
    EXPECT_EQ(pane->files(), QList<QUrl>{b});
    // The stored list is still {a} at this point. Since a is no longer among the pane's files,
    // turning b on drops it and leaves {b}.
    checkbox(*pane, b)->click();
    EXPECT_EQ(enabledEncoderScripts(*settings), QList<QUrl>{b}) << "only the second is stored";

    // Turning off a script that is not stored still stores the pruned list.
    const QUrl c = script("encoder_c.sh");
    setEnabledEncoderScripts(*settings, {QUrl::fromLocalFile("/gone/encoder_old"), b});
    pane->reloadButtonClick();
    QCheckBox* cBox = checkbox(*pane, c);
    ASSERT_TRUE(cBox);
    EXPECT_FALSE(cBox->isChecked());
    // Turning c on prunes the /gone entry and gives {b, c}; turning it off again leaves {b}.
    cBox->click(); // on
    cBox->click(); // off again
    EXPECT_EQ(enabledEncoderScripts(*settings), QList<QUrl>{b});
    // Calls the handler directly, because a click on the unchecked box would turn c on rather than
    // off.
    pane->enabledButtonClick(int(pane->files().indexOf(c)), false);
    EXPECT_EQ(enabledEncoderScripts(*settings), QList<QUrl>{b});
    EXPECT_TRUE(posted.isEmpty()) << "nothing is announced";
}

TEST_F(EncoderPane, EnabledListRules)
{
    const QUrl a = QUrl::fromLocalFile("/s/encoder_a");
    const QUrl b = QUrl::fromLocalFile("/s/encoder_b");
    const QUrl c = QUrl::fromLocalFile("/s/encoder_c");
    struct Case {
        QList<QUrl> stored;
        QList<QUrl> files;
        QUrl script;
        bool on;
        QList<QUrl> result;
    };
    // Stored entries that are not in files are dropped and the rest keep their order. Turning on
    // appends the script unless it is already there: {b} becomes {b, a}, while {a, b} stays as it
    // is. Turning off removes every copy, so {a, b, a} becomes {b}.
    for (const Case& t : std::vector<Case>{{{}, {a, b}, a, true, {a}},
                                          {{b}, {a, b}, a, true, {b, a}},
                                          {{a, b}, {a, b}, a, true, {a, b}},
                                          {{a, b, a}, {a, b}, a, false, {b}},
                                          {{c, b}, {a, b}, a, false, {b}},
                                          {{c}, {a}, a, true, {a}}}) {
        EXPECT_EQ(EncoderPreferenceViewController::enabledAfterClick(t.stored, t.files, t.script, t.on), t.result);
    }
}

TEST_F(EncoderPane, MissingFolderGivesAnEmptyTableAndTheOpenFolderAlert)
{
    auto pane = loaded();
    EXPECT_EQ(pane->tableView()->rowCount(), 0);
    // Segment 1 carries the folder menu; segment 0 is the documentation.
    QMenu* menu = pane->addEncoderButton()->menu(1);
    ASSERT_TRUE(menu);
    QAction* open = menu->findChild<QAction*>("openEncoderFolderAction");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "Open Encoder Folder");
    open->trigger();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Failed to open");
    EXPECT_EQ(alerts.shown[0].informativeText, "\"" + folder() + "\" does not exist. Please create it.");
    EXPECT_TRUE(opened.isEmpty());

    // With the folder there it opens.
    script("encoder_a");
    open->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(folder()));
    EXPECT_EQ(alerts.shown.size(), 1u);
}

// The documentation segment opens its page with the desktop's opener; when
// there is none, or it fails, an alert says so and gives the page's address.
TEST_F(EncoderPane, DocumentationOpensOrSaysWhereItIs)
{
    auto pane = loaded();
    for (const auto kind : {test::FakeDesktopOpener::Kind::opens, test::FakeDesktopOpener::Kind::fails,
                            test::FakeDesktopOpener::Kind::none}) {
        SCOPED_TRACE(int(kind));
        test::FakeDesktopOpener opener(kind);
        // The pane and the recorded alerts are shared by the three rounds, so an alert from the
        // round before would satisfy the wait below.
        alerts.shown.clear();
        emit pane->addEncoderButton()->segmentTriggered(0);
        if (kind != test::FakeDesktopOpener::Kind::none) {
            ASSERT_TRUE(opener.waitForRuns(1));
            EXPECT_TRUE(opener.opened()[0].endsWith("/custom-encoders")) << opener.opened()[0].toStdString();
        }
        if (kind == test::FakeDesktopOpener::Kind::opens) {
            EXPECT_TRUE(alerts.shown.empty());
            continue;
        }
        // The alert may arrive after the signal has returned, hence the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.empty(); }, vantor::test::patienceMs));
        EXPECT_EQ(alerts.shown[0].messageText, "The help page could not be opened");
        EXPECT_TRUE(alerts.shown[0].informativeText.contains("/custom-encoders"))
            << alerts.shown[0].informativeText.toStdString();
    }
    // The list of opened URLs is what the folder action fills; the documentation page does not
    // pass through it.
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace dravo
