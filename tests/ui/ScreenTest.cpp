// The window on the screen it starts on: whole inside the available area, the pager on it,
// maximised too, and a place kept from a larger screen not used where it would not fit. The
// test runs on the test screen and again on small screens at large scales (see CMakeLists).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include "Service.h"
#include "Settings.h"
#include "TestProxy.h"
#include "UiSupport.h"
#include "Unit1.h"

namespace {

QRect GlobalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

TEST(Screens, TheWholeWindowAndItsPagerStayOnTheScreen) {
    auto proxy = StartTestProxy({});
    ServiceBaseUrl = proxy->BaseUrl();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Where the window was left on a 1920x1080 screen at scale 1.
    const QRect keptOnALargeScreen = StartGeometry(QRect(0, 0, 1920, 1080));
    for (const QRect& kept : {QRect(), keptOnALargeScreen}) {
        SCOPED_TRACE(kept.isValid() ? "kept from a large screen" : "nothing kept");
        QTemporaryDir dir;
        const QString file = dir.filePath("quellot.ini");
        UserSettings settings;
        settings.geometry = kept;
        ASSERT_TRUE(SaveSettings(file, settings));
        TForm1 form;
        form.SettingsFile = file;
        form.NothingFoundBox = [] {};
        form.FormCreate();
        form.show();
        ASSERT_TRUE(WaitFor([&] { return !form.Starting() && form.SearchIdle(); }));
        std::printf("[ figure   ] screen %dx%d at %.2f: window %dx%d at %d,%d\n", area.width(),
                    area.height(), QGuiApplication::primaryScreen()->devicePixelRatio(),
                    form.width(), form.height(), form.x(), form.y());
        const QRect expected =
            area.contains(kept) ? kept : StartGeometry(area);  // used where it fits, else centred
        EXPECT_EQ(form.frameGeometry(), expected);
        for (bool maximised : {false, true}) {
            SCOPED_TRACE(maximised ? "maximised" : "as placed");
            if (maximised) {
                form.ToggleMaximised();
                EXPECT_EQ(form.frameGeometry(), area);
            }
            EXPECT_TRUE(area.contains(form.frameGeometry()));
            // The pager's last button and the page list, inside the window and the screen.
            for (const QWidget* w :
                 {static_cast<QWidget*>(form.TailBut), static_cast<QWidget*>(form.ComboBoxPage)}) {
                EXPECT_TRUE(w->isVisible());
                EXPECT_TRUE(area.contains(GlobalRect(w)));
                EXPECT_TRUE(form.frameGeometry().contains(GlobalRect(w)));
            }
            EXPECT_GE(form.web->height(), 200);  // the page still shows rows to scroll
        }
        form.ToggleMaximised();
    }
}

}  // namespace
