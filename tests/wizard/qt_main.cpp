// GoogleTest entry for tests that need the Qt application object.
#include <gtest/gtest.h>

#include "platform/qt/application.h"
#include "platform/qt/messagebox.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform_qt::Application app(argc, argv);
    platform_qt::SetApplicationTitle("Мастер поверки ТЛ3.14К");
    return RUN_ALL_TESTS();
}
