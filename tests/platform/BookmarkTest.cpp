/*
 * Checks Bookmark, which keeps a path as UTF-8 bytes and looks at the disk when resolved, and
 * NamedAssets, which answers a colour or image name with a value or with nothing.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/Bookmark.h"
#include "platform/NamedAssets.h"

namespace dravo {
namespace {

TEST(Bookmark, ResolvesWhileTheFileExists) {
    QTemporaryDir dir;
    const QString path = dir.filePath("client.pem");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const Bookmark bookmark = Bookmark::fromFilePath(path);
    EXPECT_EQ(bookmark.data(), path.toUtf8());
    auto resolved = bookmark.resolve();
    ASSERT_TRUE(resolved.isSuccess());
    EXPECT_EQ(resolved.url().toLocalFile(), path);

    QFile::remove(path);
    // The same bookmark resolved a moment ago, so resolve must look at the disk again and not
    // remember its first answer.
    EXPECT_TRUE(bookmark.resolve().isError());
}

TEST(Bookmark, DataThatIsNoFileReferenceIsAnError) {
    // The lengths are given because a plain literal ends at its first zero: without the 8, the
    // last entry would be just "/tmp/a".
    for (const QByteArray& data : {QByteArray(), QByteArray("relative/file.pem"), QByteArray("\xff\xfe", 2),
                                   QByteArray("/tmp/a\0b", 8)}) {
        auto resolved = Bookmark(data).resolve();
        EXPECT_TRUE(resolved.isError()) << data.toHex().toStdString();
        EXPECT_FALSE(resolved.error().message.isEmpty());
    }
}

TEST(NamedAssets, NamedColoursAndImages) {
    for (const char* name : {"editorString", "writeableCommand", "readonlyCommand", "connectionGreen",
                             "keyLabel", "errorStatusBackground", "REJSON-RL", "UNKNOWN"})
        EXPECT_TRUE(NamedAssets::color(name)) << name;
    EXPECT_FALSE(NamedAssets::color("noSuchColour"));
    EXPECT_EQ(NamedAssets::color("keyLabel"), (NamedColor{255, 255, 255, 255}));
    // A colour drawn on text has a value of its own on a dark background;
    // one with a single value has it in both.
    using NamedAssets::Appearance;
    // This alone would also hold if the dark lookup found nothing, hence the check that follows.
    EXPECT_NE(NamedAssets::color("editorNumber", Appearance::dark), NamedAssets::color("editorNumber"));
    EXPECT_TRUE(NamedAssets::color("editorNumber", Appearance::dark));
    EXPECT_EQ(NamedAssets::color("keyLabel", Appearance::dark), NamedAssets::color("keyLabel"));
    EXPECT_TRUE(NamedAssets::imagePath("connectionSelectorBlue"));
    EXPECT_TRUE(NamedAssets::imagePath("STRING"));
    EXPECT_FALSE(NamedAssets::imagePath("../colors"));
    // Two hex digits make one field, in order: 01 02 03 04 gives 1, 2, 3, 4. Five digits do not
    // split into pairs.
    EXPECT_EQ(NamedAssets::parseHexColor("#01020304"), (NamedColor{1, 2, 3, 4}));
    EXPECT_FALSE(NamedAssets::parseHexColor("#12345"));
    EXPECT_FALSE(NamedAssets::parseHexColor("red"));
}

}  // namespace
}  // namespace dravo
