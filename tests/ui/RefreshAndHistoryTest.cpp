// Keeping a tab's items current (F5, the same search again once they are old) and keeping the
// keyword history the user wants (Shift+Delete, clearing it), with real keys and clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "CatalogueStore.h"
#include "FeedImport.h"
#include "RealUseFixture.h"
#include "Settings.h"
#include "TestProxy.h"

namespace {

// Every test here needs the window active, because QTest key clicks go to the focused widget;
// SetUp asserts both activation and Finished() before a test body runs.
class Refresh : public RealUse {
protected:
    void SetUp() override {
        RealUse::SetUp();
        Form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
        ASSERT_TRUE(Finished());
    }
    // Casts away the const of Tabs().At so tests can write a tab's fields directly, as they do to
    // fake a changed page (Items) or an old fetch (Fetched).
    TAB& Tab(int index) { return const_cast<TAB&>(Form().Tabs().At(index)); }
};

class History : public Refresh {
protected:
    void SetUp() override {
        Refresh::SetUp();
        // The name carries the process id so concurrent runs never share a file; removing it first
        // means the history holds only the three keywords typed below.
        FFile = QDir::tempPath() + QString("/quellot-history-%1.ini").arg(getpid());
        QFile::remove(FFile);
        Form().SettingsFile = FFile;
        // Typed in this order, the box lists the newest first: iphone, 手机, 连衣裙, as the
        // Shift+Delete test asserts.
        for (const char* k : {"连衣裙", "手机", "iphone"}) {
            TypeAndEnter(k);
            ASSERT_TRUE(Finished());
        }
    }
    void TearDown() override {
        Refresh::TearDown();
        QFile::remove(FFile);
    }
    QStringList Listed() {
        QStringList out;
        for (int i = 0; i < Form().bsSkinComboBox1->count(); ++i)
            out << Form().bsSkinComboBox1->itemText(i);
        return out;
    }
    QString FFile;
};

// A service whose catalogue file gets a new version while the window pages through a search.
class Rollout : public Refresh {
protected:
    // The catalogue and FProxy are made before Refresh::SetUp, since UpstreamPort dereferences
    // FProxy.
    void SetUp() override {
        FFolder = std::filesystem::temp_directory_path() /
                  ("quellot-rollout-" + std::to_string(getpid()));
        std::filesystem::create_directories(FFolder);
        Import("旧款", true);
        FProxy = StartTestProxy({.catalogue = (FFolder / "c.db").string()});
        Refresh::SetUp();
    }
    // Torn down in reverse: the window first, then the proxy that serves c.db, and only then the
    // folder holding it.
    void TearDown() override {
        Refresh::TearDown();
        FProxy.reset();
        std::filesystem::remove_all(FFolder);
    }
    int UpstreamPort() override { return FProxy->Port(); }
    // 100 items whose titles carry the word: three pages of a search for 商品.
    void Import(const std::string& word, bool create) {
        std::ofstream feed(FFolder / "feed.jsonl");
        for (int i = 0; i < 100; ++i)
            feed << "{\"num_iid\": " << 50000001 + i << ", \"title\": \"" << word << " 商品 " << i
                 << "\", \"nick\": \"店\", \"price\": \"9.90\", \"category\": \"女装 > 连衣裙\", "
                    "\"seller_credit_score\": 5, \"item_location\": \"浙江\", \"volume\": 1}\n";
        feed.close();
        std::string error;
        auto store = CatalogueStore::Open(
            (FFolder / "c.db").string(),
            create ? CatalogueStore::Mode::CreateNew : CatalogueStore::Mode::ReadWrite, error);
        ASSERT_TRUE(store) << error;
        ImportCount count;
        ASSERT_TRUE(ImportFeed((FFolder / "feed.jsonl").string(), *store, count, error)) << error;
    }
    bool PageOf(int tab, const char* word) {
        // rfind(x, 0) == 0 is a prefix test; the word is converted with Utf8ToGbk before comparing
        // against the first item's title.
        return Tab(tab).Items[0].title.rfind(Utf8ToGbk(word), 0) == 0;
    }
    std::filesystem::path FFolder;
    std::unique_ptr<ProxyServer> FProxy;
};

}  // namespace

TEST_F(Rollout, ATabsPagesComeFromTheCatalogueOfItsFirstAndF5TakesTheLatest) {
    TypeAndEnter("商品");
    ASSERT_TRUE(Finished());
    const int tab = Form().Tabs().Active();
    const Text first = Tab(tab).Catalogue;
    ASSERT_EQ(first.size(), 16u);
    ASSERT_TRUE(PageOf(tab, "旧款"));
    // The service takes a new catalogue while the user reads the first page.
    Import("新款", false);
    std::string error;
    ASSERT_TRUE(FProxy->Reload(error)) << error;
    // Without a new catalogue id, the checks below could not tell an old page from a new one.
    ASSERT_NE(FProxy->Current()->id, first);
    Form().NextBut->click();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Tab(tab).PageNo, 2);
    // Page 2 still comes from the tab's first catalogue, though the proxy now holds another.
    EXPECT_TRUE(PageOf(tab, "旧款"));
    EXPECT_EQ(Tab(tab).Catalogue, first);
    // A refresh asks for what the service holds now.
    QTest::keyClick(Tree(), Qt::Key_F5);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Tab(tab).PageNo, 2);
    EXPECT_TRUE(PageOf(tab, "新款"));
    EXPECT_EQ(Tab(tab).Catalogue, FProxy->Current()->id);
}

TEST_F(Refresh, F5AsksForTheShownPageAgainAndReplacesItsItems) {
    TwoTabs();
    Form().NextBut->click();  // the first tab's second page
    ASSERT_TRUE(Finished());
    const Text title = Tab(0).Items[0].title;
    // Only a fresh fetch can bring the real title back over "gone".
    Tab(0).Items[0].title = "gone";  // what a page that has changed since would hold
    const int before = FGate->Searches();
    // Focus goes to the tree so the F5 key event reaches it.
    Tree()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Tree(), Qt::Key_F5);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(FGate->Searches(), before + 1);
    EXPECT_EQ(Tab(0).PageNo, 2);
    EXPECT_EQ(Tab(0).Items[0].title, title);
    EXPECT_EQ(Form().Tabs().Count(), 2);
    EXPECT_EQ(Form().Tabs().Active(), 0);
}

TEST_F(Refresh, TheSameSearchAgainAsksAnewOnlyOnceItsItemsAreOld) {
    TypeAndEnter("手机");
    ASSERT_TRUE(Finished());
    ClickTab(0);
    const struct {
        std::chrono::minutes age;
        int asked;
    } cases[] = {{std::chrono::minutes(1), 0}, {std::chrono::minutes(6), 1}};
    for (const auto& c : cases) {
        // Fetched is backdated on the steady clock by the case's age.
        Tab(1).Fetched = std::chrono::steady_clock::now() - c.age;
        const int before = FGate->Searches();
        TypeAndEnter("手机");
        ASSERT_TRUE(Finished());
        EXPECT_EQ(FGate->Searches(), before + c.asked) << c.age.count();
        EXPECT_EQ(Form().Tabs().Count(), 2);
        EXPECT_EQ(Form().Tabs().Active(), 1);
        // Switching back to tab 0 makes the next identical search go to the existing tab 1 rather
        // than stay put.
        ClickTab(0);
    }
}

TEST_F(History, ShiftDeleteTakesOutTheEntryAndTheFileForgetsIt) {
    ASSERT_EQ(Listed(), (QStringList{"iphone", Q("手机"), Q("连衣裙")}));
    QComboBox* box = Form().bsSkinComboBox1;
    box->showPopup();
    ASSERT_TRUE(WaitFor([&] { return box->view()->isVisible(); }));
    QTest::keyClick(box->view(), Qt::Key_Down);  // from the shown entry to 手机
    // Setting row 1 directly makes 手机 current whatever the Down key did.
    box->view()->setCurrentIndex(box->model()->index(1, 0));
    QTest::keyClick(box->view(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(Listed(), (QStringList{"iphone", Q("连衣裙")}));
    EXPECT_TRUE(box->view()->isVisible());  // the list stays for the next one
    box->hidePopup();
    // The file is read after the popup closes, and must already lack 手机.
    EXPECT_EQ(LoadSettings(FFile).keywords, (QStringList{"iphone", Q("连衣裙")}));
    // A plain Delete is the list's own business, not the history's.
    box->showPopup();
    QTest::keyClick(box->view(), Qt::Key_Delete);
    box->hidePopup();
    EXPECT_EQ(Listed().size(), 2);
}

TEST_F(History, TheBoxsMenuClearsItAll) {
    QLineEdit* edit = Form().bsSkinComboBox1->lineEdit();
    // The menu is reached from a 20 ms timer, parented to the form, which acts while the menu is
    // shown: it records every non-separator action, then clicks 清除搜索历史.
    auto* poll = new QTimer(&Form());
    QStringList entries;
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll->stop();
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) entries << a->text();
        for (QAction* a : menu->actions())
            if (a->text() == Q("清除搜索历史"))
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    });
    poll->start(20);
    // The right click goes through the window handle at (10, 5) inside the line edit, mapped into
    // form coordinates.
    QTest::mouseClick(Form().windowHandle(), Qt::RightButton, {},
                      edit->mapTo(&Form(), QPoint(10, 5)));
    // Clearing may land after the click returns, hence the wait for an empty box.
    ASSERT_TRUE(WaitFor([&] { return Listed().isEmpty(); }));
    EXPECT_TRUE(entries.contains(Q("清除搜索历史")));
    EXPECT_GT(entries.size(), 3);  // the box's own entries stay: undo, cut, copy, paste ...
    EXPECT_TRUE(LoadSettings(FFile).keywords.isEmpty());
}
