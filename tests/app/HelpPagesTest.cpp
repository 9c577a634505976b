#include "app/HelpPages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// A page is found in the data folders of the desktop (where a package puts
// share/dravo/help); a missing page is none.
TEST(HelpPages, FoundInTheDataFoldersOrNone)
{
    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath(QStringLiteral("dravo/help")));
    QFile page(data.filePath(QStringLiteral("dravo/help/content-rules.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>rules</p>");
    page.close();
    const QByteArray saved = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", data.path().toLocal8Bit());
    const auto found = localHelpPage(QStringLiteral("content-rules.html"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isLocalFile());
    EXPECT_EQ(QFileInfo(found->toLocalFile()).fileName(), QStringLiteral("content-rules.html"));
    EXPECT_FALSE(localHelpPage(QStringLiteral("no-such-page.html")));
    qputenv("XDG_DATA_DIRS", saved);
}

} // namespace
} // namespace dravo
