// The window's tests need one application object for the whole run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "Browser.h"
#include "Http.h"
#include "Skin.h"

int main(int argc, char** argv) {
    InitServiceLibraries();
    // Without a display the window runs on one 1920x1080 test screen, big enough for its
    // design size; the offscreen default of 800x600 would make every window its smallest.
    // QUELLOT_TEST_SCREEN names another screen's description.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* screen = std::getenv("QUELLOT_TEST_SCREEN");
    if (!platform || std::string(platform) == "offscreen")
        setenv(
            "QT_QPA_PLATFORM",
            ("offscreen:configfile=" +
             std::string(screen ? screen : QUELLOT_SOURCE_DIR "/tests/fixtures/test_screen.json"))
                .c_str(),
            1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    EnablePageAccessibility();  // as the program does
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ApplySkin(app);
    InstallChineseTranslations(app);
    return RUN_ALL_TESTS();
}
