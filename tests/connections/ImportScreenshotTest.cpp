#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "connections/ConnectionImports.h"
#include "connections/ConnectionSidebarViewController.h"
#include "connections/FormFixture.h"
#include "connections/ImportDialogs.h"
#include "connections/ImportURLViewController.h"
#include "connections/ScriptedConfirmer.h"

namespace dravo::test {
namespace {

// Pictures of the import menu and sheets for the docs: written only when
// DRAVO_SCREENSHOT_DIR names a folder.
class ImportScreenshotTest : public FormFixture {
  protected:
    void SetUp() override {
        out = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (out.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        QDir().mkpath(out);
    }

    bool save(const QPixmap& picture, const QString& name) {
        return picture.save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    QString out;
    RecordingAlerts alerts;
    NotificationCenter center;
};

TEST_F(ImportScreenshotTest, ImportMenuAndSheets) {
    ConnectionImports imports(ConnectionImportServices{*manager, keychain, alerts, center, *settings, {}, {}, {}, {}});
    // The sidebar shows the program's own version.
    ConnectionSidebarViewController sidebar(QStringLiteral(DRAVO_VERSION), &imports);
    sidebar.resize(200, 520);
    sidebar.show();
    QTest::qWait(50);
    // The menu drawn where it pops up: 6 right of the button's left edge and
    // 5 below its bottom edge.
    QMenu* menu = sidebar.importMenu();
    menu->adjustSize();
    menu->show();
    QTest::qWait(50);
    const QPoint at = sidebar.importButton()->mapTo(&sidebar, QPoint(6, sidebar.importButton()->height() + 5));
    QPixmap canvas(qMax(sidebar.width(), at.x() + menu->width()) + 8, sidebar.height());
    canvas.fill(sidebar.palette().window().color());
    {
        QPainter painter(&canvas);
        painter.drawPixmap(0, 0, sidebar.grab());
        painter.drawPixmap(at, menu->grab());
    }
    menu->hide();
    EXPECT_TRUE(save(canvas, QStringLiteral("import-menu")));

    ImportURLViewController* sheet = imports.importFromURL(nullptr);
    QTest::keyClicks(sheet->textField(), QStringLiteral("rediss://alice:secret@cache.example:6380/2"));
    sheet->adjustSize();
    QTest::qWait(50);
    EXPECT_TRUE(save(sheet->grab(), QStringLiteral("import-url")));
    delete sheet;

    std::unique_ptr<QDialog> prompt(makeFilePasswordPrompt(nullptr));
    QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("passwordField")), QStringLiteral("secret"));
    prompt->show();
    prompt->adjustSize();
    QTest::qWait(50);
    EXPECT_TRUE(save(prompt->grab(), QStringLiteral("import-file-password")));
}

}  // namespace
}  // namespace dravo::test
