// The window driven the way a person drives it: real mouse, key and wheel events through the
// application's event filter, while a gate in front of the proxy holds or fails the searches.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QWebEngineHistory>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "GateServer.h"
#include "ProxyServer.h"
#include "RealUseFixture.h"
#include "Service.h"
#include "TestProxy.h"
#include "UiSupport.h"
#include "Unit1.h"
#include "WindowFixture.h"

// Each case holds a search at the gate, does something else with the window while it waits, then
// lets it through; the tab it opens must still carry the caption and node of what was searched,
// whatever was clicked in between.
TEST_F(RealUse, ANewSearchIsFiledUnderWhatItSearchedWhateverIsClickedMeanwhile) {
    struct Case {
        const char* what;
        int startNode;  // a top-level category to click, or -1 to search a keyword instead
        std::function<void()> meanwhile;
        // The tab count once the search lands: the two tabs from TwoTabs plus the new one, or one
        // fewer when a tab was closed meanwhile.
        int tabsAfter;
    };
    const Case cases[] = {
        {"another category clicked during a category search", 1,
         [&] { ClickNode(Tree()->topLevelItem(2)); }, 3},
        {"another tab activated during a keyword search", -1, [&] { ClickTab(1); }, 3},
        {"a tab closed during a category search", 1, [&] { CloseTab(1); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window for each case, so one case's tabs never leak into the next.
        OpenWindow();
        TwoTabs();
        QTreeWidgetItem* all = Tree()->topLevelItem(0);
        // Tab 0's titles are kept so the check below proves that the new search wrote into a new
        // tab and left this one untouched.
        const std::vector<Text> allTitles = Titles(Form().Tabs().At(0));
        int searches = FGate->Searches();

        // In Hold mode the gate keeps the request until Release, which leaves the search in flight
        // while the meanwhile action runs.
        FGate->SetMode(GateServer::Mode::Hold);
        // A keyword search is expected to be filed under the top-level node 0, the same node tab 0
        // uses.
        QTreeWidgetItem* searched = c.startNode >= 0 ? Tree()->topLevelItem(c.startNode) : all;
        const QString caption = c.startNode >= 0 ? searched->text(0) : Q("连衣裙");
        if (c.startNode >= 0)
            ClickNode(searched);
        else
            TypeAndEnter("连衣裙");
        // The meanwhile action must come after the request reached the gate; run earlier, it would
        // happen before the search and test nothing.
        ASSERT_TRUE(SearchHeld());
        c.meanwhile();
        EXPECT_FALSE(Form().NextBut->isEnabled());  // no paging while a search runs
        // Pass is set before Release so the released request and any later one go straight through
        // instead of being held again.
        FGate->SetMode(GateServer::Mode::Pass);
        FGate->Release();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(FGate->Searches(), searches + 1);  // what was clicked meanwhile searched nothing

        ASSERT_EQ(Form().Tabs().Count(), c.tabsAfter);
        ASSERT_EQ(Strip()->count(), c.tabsAfter);
        // The new tab is appended last: with three tabs it is index 2, and after a close it is
        // index 1.
        int opened = c.tabsAfter - 1;
        EXPECT_EQ(Form().Tabs().Active(), opened);
        EXPECT_EQ(Strip()->currentIndex(), opened);
        ExpectTab(opened, caption, searched, 1);
        ExpectTab(0, Q("所有类目"), all, 1);
        EXPECT_EQ(Titles(Form().Tabs().At(0)), allTitles);
        // Only when no tab was closed is the keyword tab still at index 1 to be checked.
        if (c.tabsAfter == 3) ExpectTab(1, Q("手机"), all, 1);
        // The controls show what the new tab holds.
        EXPECT_EQ(Tree()->currentItem(), searched);
        // A category search leaves the keyword box empty, while a keyword search shows its own
        // keyword.
        EXPECT_EQ(Form().bsSkinComboBox1->currentText(), c.startNode >= 0 ? QString() : caption);

        // The rest only applies to category searches, where a second category can be clicked.
        if (c.startNode < 0) continue;
        // Every category can still be searched: the one clicked meanwhile at once, the one
        // searched only brings its tab back.
        QTreeWidgetItem* other = Tree()->topLevelItem(2);
        ClickNode(other);
        ASSERT_TRUE(Finished());
        // Node 2, clicked while the first search ran, searched nothing then, so clicking it now
        // makes the second request.
        EXPECT_EQ(FGate->Searches(), searches + 2);
        ExpectTab(Form().Tabs().Count() - 1, other->text(0), other, 1);
        // The node already searched has a tab, so clicking it only activates that tab; the
        // unchanged search count proves no request went out.
        ClickNode(searched);
        EXPECT_EQ(Form().Tabs().Active(), opened);
        EXPECT_EQ(FGate->Searches(), searches + 2);
    }
}

// A page asked for on one tab is held at the gate while the user switches to another tab or closes
// the asking one; once released, it must land in the tab that asked, or be dropped if that tab is
// gone.
TEST_F(RealUse, APageGoesToTheTabItWasAskedForOrNowhere) {
    struct Case {
        const char* what;
        bool closeIt;  // else another tab is activated
    };
    for (const Case& c : {Case{"another tab activated", false}, Case{"its tab closed", true}}) {
        SCOPED_TRACE(c.what);
        OpenWindow();
        TwoTabs();
        QTreeWidgetItem* all = Tree()->topLevelItem(0);
        const std::vector<Text> allTitles = Titles(Form().Tabs().At(0));
        // The keyword tab is made active so Next pages that tab and not tab 0.
        ClickTab(1);
        // Page 1's titles of tab 1, compared later to prove that page 2 replaced them.
        const std::vector<Text> phonePage1 = Titles(Form().Tabs().At(1));

        FGate->SetMode(GateServer::Mode::Hold);
        QTest::mouseClick(Form().NextBut, Qt::LeftButton);
        ASSERT_TRUE(SearchHeld());
        if (c.closeIt)
            CloseTab(1);
        else
            ClickTab(0);
        // Tab 0 becomes active at once, even with the page search still held.
        EXPECT_EQ(Form().Tabs().Active(), 0);
        // Next stays disabled while any search runs, even though the tab now shown is not the one
        // being paged.
        EXPECT_FALSE(Form().NextBut->isEnabled());
        FGate->SetMode(GateServer::Mode::Pass);
        FGate->Release();
        ASSERT_TRUE(Finished());

        // The tab shown keeps its items, its page and the pager that goes with them.
        ASSERT_EQ(Form().Tabs().Count(), c.closeIt ? 1 : 2);
        EXPECT_EQ(Form().Tabs().Active(), 0);
        ExpectTab(0, Q("所有类目"), all, 1);
        EXPECT_EQ(Titles(Form().Tabs().At(0)), allTitles);
        // Tab 0 is on page 1, so Back is off, Next is on and the page list shows index 0, which
        // stands for page 1.
        EXPECT_EQ(Form().PageNo(), 1);
        EXPECT_TRUE(Form().NextBut->isEnabled());
        EXPECT_FALSE(Form().BackBut->isEnabled());
        EXPECT_EQ(Form().ComboBoxPage->currentIndex(), 0);
        // The first four characters of tab 0's first title, converted from GBK, must appear in the
        // browser: the view shows tab 0, not the page that just arrived.
        const QString shown = QString::fromStdString(GbkToUtf8(allTitles[0])).left(4);
        EXPECT_TRUE(WaitFor([&] { return PageText().contains(shown); }));
        // With the asking tab closed there is nowhere for the page to go, and nothing more to
        // check.
        if (c.closeIt) continue;
        // The page went to the tab it was asked for.
        ExpectTab(1, Q("手机"), all, 2);
        EXPECT_NE(Titles(Form().Tabs().At(1)), phonePage1);
        ClickTab(1);
        // Page 2 is index 1 in the page list, and Back is enabled once past page 1.
        EXPECT_EQ(Form().PageNo(), 2);
        EXPECT_EQ(Form().ComboBoxPage->currentIndex(), 1);
        EXPECT_TRUE(Form().BackBut->isEnabled());
    }
}

TEST_F(RealUse, AfterAFailedPageSearchThePagerAndThePageListWorkOn) {
    // The fixture's single tab must hold at least three pages so that page 3 can be chosen below.
    const int pages = Form().Tabs().At(0).PageCount;
    ASSERT_GE(pages, 3);
    FGate->SetMode(GateServer::Mode::Fail);
    QTest::mouseClick(Form().NextBut, Qt::LeftButton);
    ASSERT_TRUE(Finished());
    // A failed page search raises exactly one failure box and no nothing-found box.
    EXPECT_EQ(FBoxes.failed.size(), 1u);
    EXPECT_EQ(FBoxes.nothingFound, 0);
    // The tab stays on page 1 because page 2 never arrived.
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 1);
    EXPECT_EQ(Form().PageNo(), 1);  // counts from the page shown, not the one that failed
    EXPECT_TRUE(Form().NextBut->isEnabled());
    EXPECT_TRUE(Form().TailBut->isEnabled());
    EXPECT_EQ(Form().ComboBoxPage->count(), pages);
    EXPECT_EQ(Form().ComboBoxPage->currentIndex(), 0);

    FGate->SetMode(GateServer::Mode::Pass);
    int searches = FGate->Searches();
    ChoosePage(0);  // the page shown: nothing to fetch
    // Had it searched, the choice below would be dropped as made during a search.
    ChoosePage(2);
    ASSERT_TRUE(Finished());
    // The two choices together made only one request, so the choice of the page already shown
    // fetched nothing.
    EXPECT_EQ(FGate->Searches(), searches + 1);
    ExpectTab(0, Q("所有类目"), Tree()->topLevelItem(0), 3);
    QTest::mouseClick(Form().NextBut, Qt::LeftButton);
    ASSERT_TRUE(Finished());
    // Next counts from page 3, the page now shown, and asks for page 4.
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 4);
}

// After each failed keyword search the wheel must still move the bar by 80 and scroll the page to
// match; two failures in a row show that the first one left nothing broken for the second.
TEST_F(RealUse, AfterAFailedSearchThePageStillScrolls) {
    ASSERT_TRUE(WaitFor([&] { return Form().ScrollBar->isEnabled(); }));
    for (const char* keyword : {"x", "y"}) {
        SCOPED_TRACE(keyword);
        FGate->SetMode(GateServer::Mode::Fail);
        TypeAndEnter(keyword);
        ASSERT_TRUE(Finished());
        ASSERT_TRUE(WaitFor([&] { return Form().ScrollBar->isEnabled(); }));
        int at = Form().ScrollBar->Model().Position();
        // A negative y of 120 is one notch of the wheel turned down.
        Wheel(Surface(), QPoint(0, -120));
        EXPECT_EQ(Form().ScrollBar->Model().Position(), at + 80);
        EXPECT_TRUE(
            WaitFor([&] { return Evaluate(Form().web, "window.scrollY").toInt() == at + 80; }));
    }
    EXPECT_EQ(FBoxes.failed.size(), 2u);
    EXPECT_EQ(FBoxes.nothingFound, 0);
    // Failed searches open no tab, so only the fixture's tab is left.
    EXPECT_EQ(Form().Tabs().Count(), 1);
}

// The wheel and UpdateRange ask the page for its height, and the window is destroyed before the
// answer can arrive; the test passes only if that late answer does not crash, and three rounds
// give it more chances to.
TEST_F(RealUse, ClosingTheWindowWhileThePageIsAskedForItsHeightDoesNotCrash) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitFor([&] { return Form().ScrollBar->isEnabled(); }));
        Wheel(Surface(), QPoint(0, -120));
        Form().ScrollBar->UpdateRange();  // its answer cannot have come yet
        FForm.reset();
        // A new window for the next round and for the fixture's teardown.
        OpenWindow();
    }
}

// Switching the view twice loads three documents into the browser; every back gesture in the cases
// must leave the page where it is, starting no load and keeping the same document.
TEST_F(RealUse, TheResultBrowserHasNoHistoryToGoBackTo) {
    // List, then grid, then list again: three documents the engine could go back through.
    QComboBox* view = Form().bsSkinComboBox4;
    view->setFocus();
    // Down in the view list moves to the grid view, whose text reads differently from the list
    // view's.
    QTest::keyClick(view, Qt::Key_Down);
    ASSERT_TRUE(WaitFor([&] { return PageText().contains(Q("30天已售出")); }));
    view->setFocus();
    // Up returns to the list view, checked by the list wording being present and the grid wording
    // absent.
    QTest::keyClick(view, Qt::Key_Up);
    ASSERT_TRUE(WaitFor([&] {
        return PageText().contains(Q("30天售出")) && !PageText().contains(Q("30天已售出"));
    }));
    EXPECT_TRUE(WaitFor([&] { return !Form().web->history()->canGoBack(); }));
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"the mouse's back button",
         [&] { QTest::mouseClick(Surface(), Qt::BackButton, {}, QPoint(100, 100)); }},
        {"Alt+Left", [&] { QTest::keyClick(Surface(), Qt::Key_Left, Qt::AltModifier); }},
        {"the keyboard's back key", [&] { QTest::keyClick(Surface(), Qt::Key_Back); }},
        {"the engine's own back action",
         [&] { Form().web->page()->triggerAction(QWebEnginePage::Back); }},
    };
    // Any navigation would start a load, so this counter has to stay at zero through every case.
    int loadsStarted = 0;
    QObject::connect(Form().web, &QWebEngineView::loadStarted, Form().web, [&] { ++loadsStarted; });
    // Each case moves to a new point, ten pixels on, so every move is a real change of position
    // that the page sees.
    int moveTo = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks the current document with kept=1 and resets the move counter; the trailing 1 gives
        // the script a value to return.
        Evaluate(Form().web,
                 "window.moves=0;document.onmousemove=function(){moves++};window.kept=1;1");
        Form().web->setFocus();
        c.act();
        // A move the page does see, sent last: once it is in, the page has had everything
        // sent before it, and a navigation it asked for would have started.
        QTest::mouseMove(Surface(), QPoint(moveTo += 10, 140));
        // Once the page has counted the move, the back gesture before it has been handled too.
        ASSERT_TRUE(WaitFor([&] { return Evaluate(Form().web, "window.moves").toInt() > 0; }));
        EXPECT_EQ(loadsStarted, 0);
        EXPECT_EQ(Evaluate(Form().web, "window.kept").toInt(), 1);  // the same document
        EXPECT_TRUE(PageText().contains(Q("30天售出")));
        EXPECT_FALSE(PageText().contains(Q("30天已售出")));
        // The view list still shows the list view, so nothing reverted the earlier switch either.
        EXPECT_EQ(view->currentText(), Q("列表显示"));
    }
}

// Each picture drops one pixel right and down while pressed and comes back on release; a
// double-click arriving between press and release must keep it down and must not click it a second
// time.
TEST_F(RealUse, ADoubleClickOnAPictureMovesItBackAndClicksOnce) {
    for (QLabel* picture : {Form().bsSkinLinkImage1, Form().Image1, Form().Image2}) {
        SCOPED_TRACE(picture->objectName().toStdString());
        const QPoint at = picture->pos();
        QTest::mousePress(picture, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(picture->pos(), at + QPoint(1, 1));
        QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(5, 5));
        // The events arrive in the order a system sends them for a double-click: press, release,
        // double-click, release.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5),
                        picture->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(picture, &dbl);
        EXPECT_EQ(picture->pos(), at + QPoint(1, 1));
        QTest::mouseRelease(picture, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(picture->pos(), at);
        // Waits for any search a picture started, so the next picture begins with the window idle.
        ASSERT_TRUE(Finished());
    }
    // The search picture searched once: a new keyword opened one tab, with one request.
    int searches = FGate->Searches();
    // A new keyword, so the click on the search picture has to open a new tab.
    Form().bsSkinComboBox1->setEditText(Q("热卖"));
    QLabel* search = Form().bsSkinLinkImage1;
    QTest::mousePress(search, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(search, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), search->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(search, &dbl);
    QTest::mouseRelease(search, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(Finished());
    // The fixture's tab plus the one opened by the search picture.
    EXPECT_EQ(Form().Tabs().Count(), 2);
    // A marker search runs last, which gives any stray second request from the double-click time
    // to show; the count must then be exactly two.
    ASSERT_TRUE(MarkerSearchRuns(Form(), Q("衬衫")));
    EXPECT_EQ(FGate->Searches(), searches + 2);  // the click's and the marker's
}

// A bar that can move more than 1000 leaves room for every scroll below without hitting the end.
TEST_F(RealUse, OnlyTheVerticalWheelScrollsANotchAt80AndUnfocusedListsIgnoreIt) {
    ASSERT_TRUE(WaitFor(
        [&] { return Form().ScrollBar->isEnabled() && Form().ScrollBar->Model().Max() > 1000; }));
    Form().web->setFocus();
    // Sideways turns of the wheel in both directions leave the position at 0.
    Wheel(Surface(), QPoint(-120, 0));  // tilted sideways
    Wheel(Surface(), QPoint(120, 0));
    EXPECT_EQ(Form().ScrollBar->Model().Position(), 0);
    Wheel(Form().ScrollBar, QPoint(0, -120));  // over the bar itself
    EXPECT_EQ(Form().ScrollBar->Model().Position(), 80);
    EXPECT_EQ(Form().ScrollBar->value(), 80);
    // Four quarter notches add up to one notch of 80, so the position goes from 80 to 160.
    for (int i = 0; i < 4; ++i) Wheel(Surface(), QPoint(0, -30));  // a fine wheel: four quarters
    EXPECT_EQ(Form().ScrollBar->Model().Position(), 160);
    EXPECT_TRUE(WaitFor([&] { return Evaluate(Form().web, "window.scrollY").toInt() == 160; }));

    int searches = FGate->Searches();
    // None of these lists has the focus, so a notch over any of them must not change its item.
    for (QComboBox* list :
         {Form().bsSkinComboBoxEx3, Form().ComboBoxPage, Form().bsSkinComboBox3}) {
        SCOPED_TRACE(list->objectName().toStdString());
        int index = list->currentIndex();
        Wheel(list, QPoint(0, -120));
        EXPECT_EQ(list->currentIndex(), index);
    }
    PriceBox* price = Form().bsSkinSpinEdit1;
    // A notch up over the lowest price box, which also has no focus, leaves its value at 0.
    Wheel(price, QPoint(0, 120));
    EXPECT_EQ(price->value(), 0);
    ASSERT_TRUE(MarkerSearchRuns(Form(), Q("衬衫")));
    // Only the marker made a request, so no wheel turn over a list or box started a search.
    EXPECT_EQ(FGate->Searches(), searches + 1);  // the marker's alone
    // The fixture's tab and the marker's.
    EXPECT_EQ(Form().Tabs().Count(), 2);
    // With the focus put in it, a list takes the wheel as it takes the arrow keys.
    Form().bsSkinComboBox3->setFocus();
    Wheel(Form().bsSkinComboBox3, QPoint(0, -120));
    // One notch down over the focused list moves it from the first item to the second.
    EXPECT_EQ(Form().bsSkinComboBox3->currentIndex(), 1);
}

// Enter in each control that has no use for it of its own starts a search that opens one new tab.
TEST_F(RealUse, EnterInAnyControlWithoutAUseForItSearches) {
    struct Case {
        const char* control;
        QWidget* (*widget)(TForm1&);
    };
    const Case cases[] = {
        {"category tree", [](TForm1& f) -> QWidget* { return f.bsSkinTreeView1; }},
        {"page list", [](TForm1& f) -> QWidget* { return f.ComboBoxPage; }},
        {"guarantee box", [](TForm1& f) -> QWidget* { return f.bsSkinCheckRadioBox1; }},
        {"region list", [](TForm1& f) -> QWidget* { return f.bsSkinComboBox3; }},
        {"view list", [](TForm1& f) -> QWidget* { return f.bsSkinComboBox4; }},
        {"lowest price", [](TForm1& f) -> QWidget* { return f.bsSkinSpinEdit1; }},
    };
    int price = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        int searches = FGate->Searches();
        int tabs = Form().Tabs().Count();
        // The lowest price goes up by one per case, 10, 11 and so on, so each search differs from
        // every tab already open and has to open a new one.
        Form().bsSkinSpinEdit1->setValue(price++);  // criteria no tab has yet
        QWidget* w = c.widget(Form());
        w->setFocus();
        // A control that cannot take the focus would send Enter elsewhere and test nothing.
        ASSERT_TRUE(w->hasFocus());
        QTest::keyClick(w, Qt::Key_Return);
        ASSERT_TRUE(Finished());
        EXPECT_EQ(FGate->Searches(), searches + 1);
        EXPECT_EQ(Form().Tabs().Count(), tabs + 1);
    }
}

TEST_F(RealUse, TheMinimiseKeyWorksFromEveryControlAndCopyStaysCopy) {
    QLineEdit* edit = Form().bsSkinComboBox1->lineEdit();
    ASSERT_TRUE(WaitFor([&] { return Form().web->focusProxy() != nullptr; }));
    // The keyword box, the tree, the browser's focus proxy and a list: Ctrl+N has to minimise the
    // window from each of them.
    for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(Tree()),
                       Form().web->focusProxy(), static_cast<QWidget*>(Form().bsSkinComboBox3)}) {
        SCOPED_TRACE(w->metaObject()->className());
        // Before each key the window has to be shown again, not minimised, and active.
        Form().N2Click();
        ASSERT_TRUE(WaitFor([&] { return !Form().isMinimized() && Form().isActiveWindow(); }));
        w->setFocus();
        QTest::keyClick(w, Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(WaitFor([&] { return Form().isMinimized(); }));
    }
    Form().N2Click();
    ASSERT_TRUE(WaitFor([&] { return Form().isActiveWindow(); }));
    edit->setFocus();
    edit->setText("abc");
    edit->selectAll();
    // The clipboard is emptied first, so "abc" can only be there because Ctrl+C copied it.
    QApplication::clipboard()->clear();
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "abc");
    // Ctrl+C did not minimise or hide the window the way Ctrl+N does.
    EXPECT_TRUE(Form().isVisible());
}

TEST_F(RealUse, RestoreIsOfferedWhenTheWindowIsBehindAnotherAndBringsItToTheFront) {
    // Another window is put in front so that the form is behind it when its menu is shown.
    QWidget other;
    other.resize(200, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow() && !Form().isActiveWindow(); }, 3000));
    Form().ShowWindowMenu(Form().mapToGlobal(QPoint(400, 20)));
    ASSERT_TRUE(WaitFor([&] { return Form().bsSkinPopupMenu2->isVisible(); }, 3000));
    // While the form is behind another window, both menu entries are enabled.
    EXPECT_TRUE(Form().N2->isEnabled());
    EXPECT_TRUE(Form().N3->isEnabled());
    Form().bsSkinPopupMenu2->close();
    // Triggering the entry has to bring the form back to the front and make it active.
    Form().N2->trigger();
    EXPECT_TRUE(WaitFor([&] { return Form().isActiveWindow(); }, 3000));

    Form().ShowWindowMenu(Form().mapToGlobal(QPoint(400, 20)));
    ASSERT_TRUE(WaitFor([&] { return Form().bsSkinPopupMenu2->isVisible(); }, 3000));
    EXPECT_FALSE(Form().N2->isEnabled());  // in front already: nothing to restore
    EXPECT_TRUE(Form().N3->isEnabled());
    Form().bsSkinPopupMenu2->close();
}

// While a search is held at the gate, Escape or a click on the stop picture ends it within a
// second and no failure box is raised; letting the abandoned answer through afterwards must open
// no tab.
TEST_F(RealUse, EscapeOrTheStopPictureEndsASearchAtOnceAndTheNextOneRuns) {
    QLineEdit* edit = Form().bsSkinComboBox1->lineEdit();
    for (bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Escape" : "the stop picture");
        FGate->SetMode(GateServer::Mode::Hold);
        // Each round uses a different keyword so that its tab, had one opened, would be new.
        TypeAndEnter(byKey ? "手机" : "连衣裙");
        ASSERT_TRUE(SearchHeld());
        EXPECT_TRUE(Form().SearchRunning());
        QElapsedTimer clock;
        clock.start();
        if (byKey)
            QTest::keyClick(edit, Qt::Key_Escape);
        else
            ClickPicture(Form().bsSkinLinkImage1);
        EXPECT_TRUE(Idle());  // no waiting: the controls are back
        // The search is abandoned, not waited out: the gate still holds its request here.
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_FALSE(Form().SearchRunning());
        EXPECT_EQ(Form().windowTitle(), "Quellot");
        EXPECT_TRUE(FBoxes.failed.empty());  // the user's own doing needs no word
        // The abandoned search's answer, let through now, changes nothing.
        const int tabs = Form().Tabs().Count();
        FGate->SetMode(GateServer::Mode::Pass);
        FGate->Release();
        // The marker search gives the released answer time to arrive before the tab count is
        // checked.
        ASSERT_TRUE(MarkerSearchRuns(Form(), byKey ? Q("衬衫") : Q("毛衣")));
        EXPECT_EQ(Form().Tabs().Count(), tabs + 1);  // the marker's tab alone
    }
    TypeAndEnter("手机");
    ASSERT_TRUE(Finished());
    // The fixture's tab, the two marker tabs and this keyword's tab: 1 + 2 + 1 = 4, the new one at
    // index 3.
    EXPECT_EQ(Form().Tabs().Count(), 4);
    EXPECT_EQ(Strip()->tabText(3), Q("手机"));
}

TEST_F(RealUse, KeysScrollThePageWhereNoControlUsesThem) {
    const ScrollModel& bar = Form().ScrollBar->Model();
    // The whole page of 40 rows is laid out.
    ASSERT_TRUE(WaitFor([&] {
        return Form().ScrollBar->isEnabled() && !bar.ResetPending() &&
               bar.PositionLimit() > 3 * bar.LargeChange();
    }));
    // Lets the layout come to rest so that no late range change moves the bar during the key
    // presses.
    Settle(300);
    Surface()->setFocus();
    QTest::keyClick(Surface(), Qt::Key_PageDown);
    // PageDown from the top moves by exactly one LargeChange, and Down adds one SmallChange to
    // that.
    EXPECT_EQ(bar.Position(), bar.LargeChange());
    QTest::keyClick(Surface(), Qt::Key_Down);
    EXPECT_EQ(bar.Position(), bar.LargeChange() + bar.SmallChange());
    QTest::keyClick(Surface(), Qt::Key_End);
    const int end = bar.Position();
    // End goes to PositionLimit, which is the furthest position the bar can reach.
    EXPECT_EQ(end, bar.PositionLimit());
    EXPECT_TRUE(WaitFor([&] { return Evaluate(Form().web, "window.scrollY").toInt() > 0; }));
    QTest::keyClick(Surface(), Qt::Key_PageUp);
    // PageUp from the end goes back by one LargeChange, and Home returns to 0.
    EXPECT_EQ(bar.Position(), end - bar.LargeChange());
    QTest::keyClick(Surface(), Qt::Key_Home);
    EXPECT_EQ(bar.Position(), 0);
    // In the keyword box the same keys edit the text.
    QLineEdit* edit = Form().bsSkinComboBox1->lineEdit();
    edit->setFocus();
    edit->setText("abc");
    QTest::keyClick(edit, Qt::Key_Home);
    // In the box, Home puts the cursor at 0; PageDown leaves it there and does not reach the
    // page's bar.
    QTest::keyClick(edit, Qt::Key_PageDown);
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_EQ(bar.Position(), 0);
}

TEST_F(RealUse, EveryFocusableControlShowsItsFocus) {
    Form().activateWindow();
    ASSERT_TRUE(WaitFor([&] { return Form().isActiveWindow(); }));
    // The page surface holds the focus between controls, so every control starts out unfocused.
    QWidget* parking = Surface();  // the page: the focus is in no control
    for (QWidget* w : std::initializer_list<QWidget*>{
             Form().bsSkinComboBox1, Form().bsSkinSpinEdit1, Form().bsSkinSpinEdit2,
             Form().bsSkinComboBoxEx3, Form().bsSkinComboBoxEx1, Form().bsSkinComboBoxEx2,
             Form().bsSkinComboBox3, Form().bsSkinCheckRadioBox1, Form().bsSkinComboBox4, Tree()}) {
        SCOPED_TRACE(w->metaObject()->className());
        parking->setFocus();
        ASSERT_TRUE(WaitFor(
            [&] { return !w->hasFocus() && !w->isAncestorOf(QApplication::focusWidget()); }));
        // The image without focus is taken after a paint, once the style has dropped any focus
        // mark.
        Settle(50);  // the style follows the focus on its next paint
        const QImage without = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return w->hasFocus(); }));
        Settle(50);
        // The same control painted with the focus must differ from it painted without.
        EXPECT_NE(w->grab().toImage(), without);
    }
}

TEST_F(RealUse, ThePriceBoxesSearchWhatWasTyped) {
    struct Case {
        // Keystrokes for the lowest and highest price boxes, and the values the request must
        // carry.
        const char* low;  // keystrokes; "ime:" commits the rest through the input method
        const char* high;
        const char *wantStart, *wantEnd;
    };
    const Case cases[] = {
        {"9.9", "99.5", "9.9", "99.5"},
        {"0.01", "", "0.01", "999999999"},  // an empty box is no limit
        {"", "120", "0", "120"},
        {"1e5", "99.999", "15", "99.99"},  // what is no price is not taken
        {"ime:９９", "ime:１２０。５", "99", "120.5"},
        {"7.", "8", "7", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.low) + " / " + c.high);
        for (auto [box, typed] : {std::pair{Form().bsSkinSpinEdit1, c.low},
                                  std::pair{Form().bsSkinSpinEdit2, c.high}}) {
            QLineEdit* edit = box->findChild<QLineEdit*>();
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            const std::string keys = typed;
            // Text after the "ime:" prefix arrives as one commit from the input method, not as
            // single keys.
            if (keys.rfind("ime:", 0) == 0) {
                QInputMethodEvent ime;
                ime.setCommitString(Q(keys.substr(4).c_str()));
                QApplication::sendEvent(edit, &ime);
            } else {
                QTest::keyClicks(edit, Q(typed));
            }
        }
        const int searches = FGate->Searches();
        QTest::keyClick(Form().bsSkinSpinEdit2->findChild<QLineEdit*>(), Qt::Key_Return);
        ASSERT_TRUE(Finished());
        ASSERT_EQ(FGate->Searches(), searches + 1);
        const std::string target = FGate->LastSearch();
        // Matching with an "&" on both sides keeps "99" from matching the start of "99.5" or any
        // other longer value.
        EXPECT_NE(target.find(std::string("&start_price=") + c.wantStart + "&"), std::string::npos)
            << target;
        EXPECT_NE(target.find(std::string("&end_price=") + c.wantEnd + "&"), std::string::npos)
            << target;
        // The boxes show what was searched.
        EXPECT_EQ(Form().bsSkinSpinEdit1->text(), Q(c.wantStart));
        EXPECT_EQ(Form().bsSkinSpinEdit2->text(), Q(c.wantEnd));
    }
}

// A keyword longer than the service takes is said to be too long, at once: nothing is sent,
// nothing is kept in the history; one that fits is searched.
TEST_F(RealUse, AKeywordTooLongForTheServiceIsSaidSo) {
    int said = 0;
    Form().KeywordTooLongBox = [&] { ++said; };
    std::string pasted;
    // Each of these characters is three bytes in UTF-8, so 70 of them make 210 bytes.
    for (int i = 0; i < 70; ++i) pasted += "连";  // 210 bytes of UTF-8
    const size_t kept = Form().History().Entries().size();
    const int searches = FGate->Searches();
    TypeAndEnter(pasted.c_str());
    EXPECT_TRUE(Finished());
    EXPECT_EQ(said, 1);
    // The long keyword sent no request to the gate, and the history kept the same number of
    // entries.
    EXPECT_EQ(FGate->Searches(), searches);
    EXPECT_EQ(Form().History().Entries().size(), kept);
    std::string fits;
    // At 198 bytes the keyword fits, so the limit lies somewhere from 198 to 209 bytes.
    for (int i = 0; i < 66; ++i) fits += "连";  // 198 bytes
    TypeAndEnter(fits.c_str());
    ASSERT_TRUE(Finished());
    // The keyword that fits raised no second warning and sent exactly one request.
    EXPECT_EQ(said, 1);
    EXPECT_EQ(FGate->Searches(), searches + 1);
}

// A longer keyword in the history is offered, never put in place of what was typed.
TEST_F(RealUse, EnterSearchesWhatWasTypedNotASuggestion) {
    struct Case {
        const char *earlier, *typed, *want;
    };
    const Case cases[] = {
        {"oppo 512gb", "oppo", "keyword=%6F%70%70%6F&"},
        {"连衣裙 雪纺", "连衣裙", "keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // An earlier search puts the longer keyword into the history, which is what the completer
        // will offer.
        TypeAndEnter(c.earlier);
        ASSERT_TRUE(Finished());
        QLineEdit* edit = Form().bsSkinComboBox1->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        const std::string typed = c.typed;
        // A first byte under 0x80 means the word is ASCII and can be typed key by key; anything
        // else is committed through the input method.
        if (static_cast<unsigned char>(typed[0]) < 0x80) {
            QTest::keyClicks(edit, Q(c.typed));  // key by key, as the completer sees it
        } else {
            QInputMethodEvent ime;
            ime.setCommitString(Q(c.typed));
            QApplication::sendEvent(edit, &ime);
        }
        EXPECT_EQ(edit->text(), Q(c.typed));
        // The key goes where the keyboard is: the list of suggestions while it shows.
        QWidget* list = Form().bsSkinComboBox1->completer()->popup();
        const int before = FGate->Searches();
        QTest::keyClick(list->isVisible() ? list : edit, Qt::Key_Return);
        // Waits for the new request itself, so Finished cannot pass on the state left by the
        // earlier search.
        ASSERT_TRUE(WaitFor([&] { return FGate->Searches() > before; }));
        ASSERT_TRUE(Finished());
        // The request has to carry the encoding of the typed word alone, followed by "&" so that a
        // longer suggestion cannot match.
        EXPECT_NE(FGate->LastSearch().find(c.want), std::string::npos) << FGate->LastSearch();
    }
}

// After a search that found nothing (no tab opens, the box keeps the new keyword), the pager
// pages the tab that is shown, by its own search.
TEST_F(RealUse, ThePagerPagesTheShownTabWhateverTheBoxHolds) {
    TypeAndEnter("手机");
    ASSERT_TRUE(Finished());
    const int tabs = Form().Tabs().Count();
    // The keyword tab needs a second page for Next to have one to fetch.
    ASSERT_GT(Form().Tabs().At(Form().Tabs().Active()).PageCount, 1);
    TypeAndEnter("没有这样的东西zzqx");
    ASSERT_TRUE(Finished());
    // A search that finds nothing opens no tab, yet the box keeps the keyword it was given.
    ASSERT_EQ(Form().Tabs().Count(), tabs);  // nothing found: no tab
    QTest::mouseClick(Form().NextBut, Qt::LeftButton);
    ASSERT_TRUE(Finished());
    const std::string asked = FGate->LastSearch();
    // The request must carry the shown tab's own keyword and page 2, not the keyword left in the
    // box.
    EXPECT_NE(asked.find("keyword=%E6%89%8B%E6%9C%BA&"), std::string::npos) << asked;
    EXPECT_NE(asked.find("page_no=2&"), std::string::npos) << asked;
    EXPECT_EQ(Form().Tabs().At(Form().Tabs().Active()).PageNo, 2);
}
