#include <QApplication>

#include <gtest/gtest.h>

// The key list's widgets and the main-thread hop need an application object.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
