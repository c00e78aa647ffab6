#include <QApplication>

#include <gtest/gtest.h>

#include "app/fonts.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    installFontStandIns();
    return RUN_ALL_TESTS();
}
