/*
 * Drives the main search window through its fixture and checks what a person sees: tabs opened and
 * reused by keyword, paging, failed searches, closing rules, the view and sort kept per tab, input
 * kept from the page, item links, the window menu, the frame, and resizing. Requests are counted
 * through gProxy's "items" count against a value taken at the start of each test, so the start-up
 * search is left out. Finished waits until the window takes input again before the next check.
 * Several tests end with MarkerSearchRuns so that one later search settles whether earlier
 * requests were sent. Pointing ServiceBaseUrl at a LoopbackServer forges a reply or sends the
 * request to a port with no listener.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <optional>

#include "LoopbackServer.h"
#include "Platform.h"
#include "ProxyServer.h"
#include "Service.h"
#include "SkinForm.h"
#include "TestProxy.h"
#include "UiSupport.h"
#include "Unit1.h"
#include "WindowFixture.h"

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

class MainWindow : public WindowFixture {
protected:
    // The count includes the start-up search, so tests compare it with a value taken first rather
    // than with a fixed number.
    int Searches() const { return gProxy->Count("items"); }
    // Waits until the search started last has been handled.
    bool Finished() {
        // Both parts are needed: straight after a search starts, the keyword box is disabled, and
        // SearchIdle alone would not show that the window has taken back input.
        return WaitFor([&] { return Form().SearchIdle() && Form().bsSkinComboBox1->isEnabled(); });
    }
    // The ASSERT inside this void helper returns only from the helper on timeout, so a caller's
    // later checks still run against a window that is still searching.
    void SearchFor(const char* keyword) {
        Form().bsSkinComboBox1->setEditText(Q(keyword));
        Form().StartSearch();
        ASSERT_TRUE(Finished());
    }
    // Guards against a page that has no body yet, so it returns an empty string instead of failing
    // in the script.
    QString PageText() {
        return Evaluate(Form().web, "document.body ? document.body.innerText : ''").toString();
    }
    // Items are counted by their click_url id through an attribute selector, which matches every
    // element that has that id. A full page shows 40.
    int ItemsShown() {
        return Evaluate(Form().web, "document.querySelectorAll('[id=click_url]').length").toInt();
    }
};

}  // namespace

TEST_F(MainWindow, StartUpSearchOpensAllCategoriesWithTheDefaults) {
    EXPECT_EQ(Form().bsSkinTabControl1->count(), 1);
    EXPECT_EQ(Form().bsSkinTabControl1->tabText(0), Q("所有类目"));
    EXPECT_EQ(Form().windowTitle(), "Quellot");
    const TAB& t = Form().Tabs().At(0);
    EXPECT_EQ(t.StartCreditIndex, 4);
    EXPECT_EQ(t.EndCreditIndex, 19);
    EXPECT_EQ(t.SortIndex, 0);
    EXPECT_EQ(t.PageNo, 1);
    EXPECT_FALSE(t.Items[39].title.empty());
    EXPECT_TRUE(WaitFor([&] { return ItemsShown() == 40; }));
    // On page 1 only the first and previous buttons are off, and the page list holds one entry per
    // page, with index 0 being page 1.
    EXPECT_FALSE(Form().IndexBut->isEnabled());
    EXPECT_FALSE(Form().BackBut->isEnabled());
    EXPECT_TRUE(Form().NextBut->isEnabled());
    EXPECT_TRUE(Form().TailBut->isEnabled());
    EXPECT_EQ(Form().ComboBoxPage->count(), t.PageCount);
    EXPECT_EQ(Form().ComboBoxPage->currentIndex(), 0);
}

TEST_F(MainWindow, RepeatedSearchActivatesItsTabWithoutARequest) {
    int before = Searches();
    // The spaces are trimmed before the keyword becomes the tab caption and the request key, and
    // the trimmed text is written back into the box.
    SearchFor("  手机 ");
    EXPECT_EQ(Form().bsSkinComboBox1->currentText(), Q("手机"));  // trimmed in the box too
    EXPECT_EQ(Form().Tabs().Count(), 2);
    EXPECT_EQ(Form().bsSkinTabControl1->tabText(1), Q("手机"));
    EXPECT_EQ(Searches(), before + 1);
    EXPECT_TRUE(WaitFor([&] { return PageText().contains(Q("手机")); }));

    // An empty keyword means the start-up search. Its tab already exists, so it is made active at
    // once without a request.
    Form().bsSkinComboBox1->setEditText("");
    Form().StartSearch();  // the start-up search again: its tab comes back
    EXPECT_EQ(Form().Tabs().Active(), 0);
    EXPECT_EQ(Form().bsSkinTabControl1->currentIndex(), 0);
    Form().bsSkinComboBox1->setEditText(Q("手机"));
    Form().bsSkinComboBox4->setCurrentIndex(1);  // the view is not part of the key
    Form().StartSearch();
    EXPECT_EQ(Form().Tabs().Active(), 1);
    // Repeating a keyword adds no history entry, which leaves one entry and one item in the box.
    EXPECT_EQ(Form().History().Entries().size(), 1u);
    EXPECT_EQ(Form().bsSkinComboBox1->count(), 1);
    // The marker keyword is new, so it sends a request. Afterwards a count of before + 2 shows
    // that neither repeat sent one.
    ASSERT_TRUE(MarkerSearchRuns(Form(), Q("衬衫")));
    EXPECT_EQ(Searches(), before + 2);  // the first 手机 and the marker
}

TEST_F(MainWindow, EnterInTheKeywordBoxSearchesAndRequestsDuringASearchAreDropped) {
    int before = Searches();
    Form().bsSkinComboBox1->setFocus();
    Form().bsSkinComboBox1->setEditText(Q("连衣裙"));
    // Enter goes through the line edit as a real key, which proves that the box itself starts the
    // search.
    QTest::keyClick(Form().bsSkinComboBox1->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(Form().SearchIdle() && Form().bsSkinComboBox1->isEnabled());
    EXPECT_TRUE(Form().bsSkinLinkImage1->isEnabled());  // now it stops the search
    EXPECT_TRUE(Form().SearchRunning());
    EXPECT_FALSE(Form().NextBut->isEnabled());
    // These arrive while the search runs and are dropped, not queued.
    Form().StartSearch();
    // The tree change and the next-page click arrive while the search is running. The final count
    // of before + 2 shows they were not sent after it ended.
    Form().bsSkinTreeView1Change();
    Form().NextButClick();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Form().Tabs().Count(), 2);
    EXPECT_EQ(Form().bsSkinTabControl1->tabText(1), Q("连衣裙"));
    EXPECT_EQ(Form().windowTitle(), "Quellot");
    ASSERT_TRUE(MarkerSearchRuns(Form(), Q("衬衫")));
    EXPECT_EQ(Searches(), before + 2);
}

TEST_F(MainWindow, PagingFetchesTheRightPages) {
    // It reads the active tab's first item, so it follows whatever page is shown after each move.
    auto firstTitle = [&] { return Form().Tabs().At(Form().Tabs().Active()).Items[0].title; };
    Text page1 = firstTitle();
    Form().NextButClick();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 2);
    EXPECT_EQ(Form().PageNo(), 2);
    EXPECT_NE(firstTitle(), page1);
    EXPECT_TRUE(Form().IndexBut->isEnabled());
    EXPECT_EQ(Form().ComboBoxPage->currentIndex(), 1);

    Form().TailButClick();
    ASSERT_TRUE(Finished());
    int count = Form().Tabs().At(0).PageCount;
    EXPECT_EQ(Form().Tabs().At(0).PageNo, count);
    EXPECT_FALSE(Form().NextBut->isEnabled());
    EXPECT_FALSE(Form().TailBut->isEnabled());

    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // the signal is emitted by hand to stand for the pick.
    Form().ComboBoxPage->setCurrentIndex(2);  // the user picks page 3
    emit Form().ComboBoxPage->activated(2);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 3);
    Form().BackButClick();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 2);
    Form().IndexButClick();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 1);
    // Back on page 1, the first title matches the start, and paging never opened a second tab.
    EXPECT_EQ(firstTitle(), page1);
    EXPECT_EQ(Form().Tabs().Count(), 1);
}

TEST_F(MainWindow, FailedSearchesShowTheBoxAndLeaveTheTabs) {
    LoopbackServer forged;
    // An error_response reply counts as Failure::NotAReply, not as a search that found nothing.
    forged.SetBody("<?xml version=\"1.0\"?><error_response><code>25</code></error_response>");
    ServiceBaseUrl = forged.BaseUrl();
    SearchFor("abc");
    EXPECT_EQ(FBoxes.failed, std::vector<Failure>{Failure::NotAReply});
    EXPECT_EQ(FBoxes.nothingFound, 0);
    EXPECT_EQ(Form().Tabs().Count(), 1);
    EXPECT_EQ(Form().windowTitle(), "Quellot");
    EXPECT_TRUE(Form().NextBut->isEnabled());  // the pager is the active tab's again
    EXPECT_EQ(Form().PageNo(), 1);

    // The server exists only inside the block. Its port is read first, so the next page is fetched
    // from a port with nothing listening, which gives Failure::Connection.
    int closed;
    {
        LoopbackServer gone;
        closed = gone.Port();
    }
    ServiceBaseUrl = "http://127.0.0.1:" + std::to_string(closed) + "/";
    Form().NextButClick();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(FBoxes.failed, (std::vector<Failure>{Failure::NotAReply, Failure::Connection}));
    EXPECT_EQ(FBoxes.nothingFound, 0);
    EXPECT_EQ(Form().Tabs().At(0).PageNo, 1);
    EXPECT_EQ(Form().PageNo(), 1);  // counts from the page shown again, not the one that failed
    EXPECT_TRUE(Form().NextBut->isEnabled());
}

TEST_F(MainWindow, ClosingRulesAndTheStripStayInStep) {
    SearchFor("正品");
    SearchFor("特价");
    ASSERT_EQ(Form().Tabs().Count(), 3);
    auto captions = [&] {
        QStringList c;
        for (int i = 0; i < Form().bsSkinTabControl1->count(); ++i)
            c << Form().bsSkinTabControl1->tabText(i);
        return c;
    };
    // The close request is emitted directly, as the strip does. With tabs 0, 1 and 2, closing 0
    // moves 正品 to index 0, makes it active and puts its keyword back into the box.
    Form().bsSkinTabControl1->tabCloseRequested(0);  // the first of three: the second comes forward
    EXPECT_EQ(captions(), (QStringList{Q("正品"), Q("特价")}));
    EXPECT_EQ(Form().Tabs().Active(), 0);
    EXPECT_EQ(Form().bsSkinComboBox1->currentText(), Q("正品"));
    bool canClose = true;
    // An index of -1 stands for no tab, and the handler answers by setting canClose to false.
    Form().bsSkinTabControl1Close(-1, canClose);  // a double click outside every tab
    EXPECT_FALSE(canClose);
    Form().bsSkinTabControl1->tabCloseRequested(1);
    EXPECT_EQ(captions(), (QStringList{Q("正品")}));
    Form().bsSkinTabControl1->tabCloseRequested(0);  // the last tab stays
    EXPECT_EQ(captions(), (QStringList{Q("正品")}));
    EXPECT_EQ(Form().Tabs().Count(), 1);
}

TEST_F(MainWindow, ViewLayoutBelongsToEachTab) {
    SearchFor("手机");
    // Picking index 1 redraws the page in the grid layout. The two layouts are told apart by their
    // different sales wording.
    Form().bsSkinComboBox4->setCurrentIndex(1);  // the user picks the grid for this tab
    ASSERT_TRUE(WaitFor([&] { return PageText().contains(Q("30天已售出")); }));
    EXPECT_EQ(Form().Tabs().At(1).ViewIndex, 1);
    Form().bsSkinTabControl1->setCurrentIndex(0);
    // Switching tabs restores that tab's ViewIndex into the view box and redraws the page in it,
    // in both directions.
    EXPECT_EQ(Form().bsSkinComboBox4->currentIndex(), 0);
    ASSERT_TRUE(WaitFor([&] { return PageText().contains(Q("30天售出")); }));
    Form().bsSkinTabControl1->setCurrentIndex(1);
    EXPECT_EQ(Form().bsSkinComboBox4->currentIndex(), 1);
    ASSERT_TRUE(WaitFor([&] { return PageText().contains(Q("30天已售出")); }));
}

TEST_F(MainWindow, SortOrderChangeSearchesAndRestoringDoesNot) {
    int before = Searches();
    // A change of sort order starts a search, and that search opens a second tab.
    Form().bsSkinComboBoxEx3->setCurrentIndex(1);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Searches(), before + 1);
    ASSERT_EQ(Form().Tabs().Count(), 2);
    Form().bsSkinTabControl1->setCurrentIndex(0);  // restores sort 0 without a search
    EXPECT_EQ(Form().bsSkinComboBoxEx3->currentIndex(), 0);
    ASSERT_TRUE(MarkerSearchRuns(Form(), Q("衬衫")));
    EXPECT_EQ(Searches(), before + 2);
}

TEST_F(MainWindow, KeysAndRightClicksNeverReachThePageWhileTheWheelScrolls) {
    QWidget* surface = Form().web->focusProxy();
    ASSERT_NE(surface, nullptr);
    // Installs page-side counters: hits counts keydown, contextmenu and right-button mousedown,
    // and moves counts mousemove. The script ends in 1 so that Evaluate gets a plain value back.
    Evaluate(Form().web,
             "window.hits=0;document.addEventListener('keydown',function(){hits++});"
             "document.addEventListener('contextmenu',function(){hits++});"
             "document.addEventListener('mousedown',function(e){if(e.button==2)hits++});"
             "window.moves=0;document.addEventListener('mousemove',function(){moves++});1");
    Form().web->setFocus();
    QTest::keyClick(surface, Qt::Key_A);
    QTest::keyClick(surface, Qt::Key_Return);
    QTest::keyClick(surface, Qt::Key_End);
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(100, 100));
    // A move the page does see, sent last: once it is in, everything sent before it has been
    // handled by the page.
    QTest::mouseMove(surface, QPoint(140, 140));
    ASSERT_TRUE(WaitFor([&] { return Evaluate(Form().web, "moves").toInt() > 0; }));
    // None of the three keys or the right click reached the page's listeners.
    EXPECT_EQ(Evaluate(Form().web, "hits").toInt(), 0);
    Evaluate(Form().web, "document.dispatchEvent(new KeyboardEvent('keydown'));1");
    EXPECT_EQ(Evaluate(Form().web, "hits").toInt(), 1);  // the counter does count

    // The window's own bar is enabled only once the page has loaded and is taller than the view.
    ASSERT_TRUE(WaitFor([&] { return Form().ScrollBar->isEnabled(); }));
    QTest::keyClick(surface, Qt::Key_Home);  // End moved the window's bar, not the page itself
    // -120 is one notch down. Three notches down and one up leave two net notches, and the
    // expected 160 works out to 80 pixels per notch.
    for (int notch : {-120, -120, 120, -120}) {
        QWheelEvent wheel(QPointF(100, 100), surface->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, notch), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(surface, &wheel);
    }
    EXPECT_EQ(Form().ScrollBar->Model().Position(), 160);
    // The page's own scroll follows the window's bar to the same offset.
    ASSERT_TRUE(WaitFor([&] { return Evaluate(Form().web, "window.scrollY").toInt() == 160; }));
}

TEST_F(MainWindow, ItemLinksOpenInTheUsersBrowser) {
    const TAB& t = Form().Tabs().At(0);
    // OnPic comes from the result page's head script. Calling it with 2 sends item 2's click_url
    // to the opener, which records it in FOpened.
    Evaluate(Form().web, "OnPic(2);1");
    ASSERT_TRUE(WaitFor([&] { return !FOpened.empty(); }));
    EXPECT_EQ(FOpened.back(), t.Items[2].click_url);
    // The second shop link belongs to item 1, so the opener receives item 1's shop_click_url.
    Evaluate(Form().web, "document.querySelectorAll('.div_nick a')[1].click();1");
    ASSERT_TRUE(WaitFor([&] { return FOpened.size() == 2; }));
    EXPECT_EQ(FOpened.back(), t.Items[1].shop_click_url);
    EXPECT_EQ(Form().web->url(), QUrl("http://quellot.invalid/"));  // the result page stays
}

TEST_F(MainWindow, ClosingTheWindowMidSearchNeitherCrashesNorHangs) {
    LoopbackServer silent;
    // A silent reply takes the request and never answers, so the search stays running until the
    // form is destroyed.
    LoopbackServer::Reply reply;
    reply.silent = true;
    silent.SetReply(reply);
    ServiceBaseUrl = silent.BaseUrl();
    Form().bsSkinComboBox1->setEditText("x");
    Form().StartSearch();
    ASSERT_TRUE(WaitFor([&] { return silent.RequestCount() == 1; }));
    QElapsedTimer t;
    t.start();
    // The form is destroyed while its request is still open, and this must return within five
    // seconds.
    FForm.reset();
    EXPECT_LT(t.elapsed(), 5000);
    Settle(100);  // a late result event would find nothing to deliver to
}

TEST_F(MainWindow, WindowMenuStatesAndThePressEffect) {
    EXPECT_FALSE(Form().N2->isEnabled());  // shown: 还原 off, 最小化 on
    EXPECT_TRUE(Form().N3->isEnabled());
    // The minimise handler turns N2 on and N3 off, and restore turns N2 back off.
    Form().bsBusinessSkinForm1Minimize();
    EXPECT_TRUE(Form().N2->isEnabled());
    EXPECT_FALSE(Form().N3->isEnabled());
    Form().bsBusinessSkinForm1Restore();
    EXPECT_FALSE(Form().N2->isEnabled());
    // Only a key that works is shown: no restore key for a window without the keyboard, and
    // Ctrl+C stays copy.
    EXPECT_EQ(Form().N2->text(), Q("还原"));
    EXPECT_EQ(Form().N4->text(), Q("关闭"));
    EXPECT_TRUE(Form().N2->shortcut().isEmpty() && Form().N4->shortcut().isEmpty());
    // N3 keeps Ctrl+N as its shortcut.
    EXPECT_EQ(Form().N3->shortcut(), QKeySequence("Ctrl+N"));

    QPoint at = Form().bsSkinLinkImage1->pos();
    // The right-button press moves the search picture one pixel down and right, and the release
    // moves it back, without starting a search.
    QTest::mousePress(Form().bsSkinLinkImage1, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(Form().bsSkinLinkImage1->pos(), at + QPoint(1, 1));
    QTest::mouseRelease(Form().bsSkinLinkImage1, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(Form().bsSkinLinkImage1->pos(), at);
    EXPECT_TRUE(Form().SearchIdle());  // a right click is no click

    // N4 hides the window.
    Form().N4Click();
    EXPECT_FALSE(Form().isVisible());
}

TEST_F(MainWindow, TheWindowsOwnFrameAndItsGeometry) {
    TForm1& f = Form();
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    // The window is the client plus a 3-pixel border on each side and a 26-pixel caption with a
    // 3-pixel bottom border: 944 + 6 by 673 + 29, or 950 by 702.
    EXPECT_EQ(f.FClient->size(), QSize(944, 673));
    EXPECT_EQ(f.size(), QSize(944 + 2 * 3, 673 + 26 + 3));
    SkinForm* frame = f.bsBusinessSkinForm1;
    for (QWidget* b :
         std::initializer_list<QWidget*>{frame->SystemMenuButton(), frame->MinimiseButton(),
                                         frame->MaximiseButton(), frame->CloseButton()})
        EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
    f.setWindowTitle(Q("正在搜索商品，请稍后......"));
    EXPECT_EQ(frame->Caption()->text(), Q("正在搜索商品，请稍后......"));
    f.setWindowTitle("Quellot");

    // The system-menu button and a right click on the caption open the window menu (with the
    // window where the menu fits on the small test screen).
    f.move(0, 0);
    QTest::mouseClick(frame->SystemMenuButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return f.bsSkinPopupMenu2->isVisible(); }, 3000));
    // The menu opens at the bottom-left corner of the system-menu button, in screen coordinates.
    EXPECT_EQ(f.bsSkinPopupMenu2->pos(), frame->SystemMenuButton()->mapToGlobal(
                                             QPoint(0, frame->SystemMenuButton()->height())));
    f.bsSkinPopupMenu2->close();
    QTest::mousePress(frame, Qt::RightButton, {}, QPoint(300, 10));
    ASSERT_TRUE(WaitFor([&] { return f.bsSkinPopupMenu2->isVisible(); }, 3000));
    // A right press on the caption opens the same menu at the point pressed.
    EXPECT_EQ(f.bsSkinPopupMenu2->pos(), frame->mapToGlobal(QPoint(300, 10)));
    f.bsSkinPopupMenu2->close();

    // The page list: 36 wide, opening as at most 12 entries of 13 pixels.
    EXPECT_EQ(f.ComboBoxPage->width(), 36);
    ASSERT_GT(f.ComboBoxPage->count(), 12);
    // The page list is enabled by hand so that its popup opens whatever state the pager is in.
    f.ComboBoxPage->setEnabled(true);
    f.ComboBoxPage->showPopup();
    QAbstractItemView* list = f.ComboBoxPage->view();
    ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }, 3000));
    EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).height(), 13);
    // Twelve rows of 13 pixels make 156, and up to 6 more pixels are allowed for the popup's
    // frame.
    EXPECT_LE(list->window()->height(), 12 * 13 + 6);
    EXPECT_GE(list->window()->height(), 12 * 13);
    f.ComboBoxPage->hidePopup();

    // The browser beside its bar, below the strip of tabs.
    EXPECT_EQ(f.web->width(), 651);
    // QRect::right() is the last pixel column, so the bar starts with a 3-pixel gap after the
    // browser.
    EXPECT_EQ(f.ScrollBar->geometry().left(), f.web->geometry().right() + 3);

    QTest::mouseClick(frame->MinimiseButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return f.isMinimized(); }, 3000));
    EXPECT_TRUE(f.N2->isEnabled());
}

TEST(Translations, QtsOwnTextsSpeakChinese) {
    // The test program loads them as the client does.
    QLineEdit edit;
    // The first action of the line edit's standard menu, and the Cancel button, both show Qt's own
    // texts, which are Chinese only when the translation is loaded.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    const QString undo = menu->actions().first()->text();
    EXPECT_TRUE(undo.contains(Q("撤"))) << undo.toStdString();
    EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(),
              Q("取消"));
}

TEST(SkinMessageBox, TheNothingFoundBoxInTheWindowsFrame) {
    // The box is built without a parent, from a caption and a message.
    SkinMessage box(nullptr, Q("惜哉..."), Q("很抱歉，没有搜索到相关数据  ╮(╯▽╰)╭"));
    box.show();
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(box.Frame()->Caption()->text(), Q("惜哉..."));
    EXPECT_EQ(box.Text()->text(), Q("很抱歉，没有搜索到相关数据  ╮(╯▽╰)╭"));
    // The message box frame has a close button but no minimise button.
    EXPECT_FALSE(box.Frame()->MinimiseButton()->isVisible());
    EXPECT_TRUE(box.Frame()->CloseButton()->isVisible());
    QList<QPushButton*> buttons = box.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), Q("确定"));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
}

TEST_F(MainWindow, ResizingGivesTheSpaceToTheTreeAndThePage) {
    TForm1& f = Form();
    ASSERT_TRUE(WaitFor([&] { return f.ScrollBar->isEnabled(); }));
    const QRect before = f.geometry();
    for (QSize client : {QSize(1200, 800), QSize(861, 520), QSize(1600, 1000)}) {
        SCOPED_TRACE(client.width());
        f.resize(WindowSizeFor(client));
        ASSERT_EQ(f.size(), WindowSizeFor(client));
        // The browser takes the client height less 6, 83 and 23. At 800 that is 688, and the tree
        // gets 800 - 48 = 752.
        const int browserHeight = client.height() - 6 - 83 - 23;
        EXPECT_EQ(f.web->height(), browserHeight);
        EXPECT_EQ(f.ScrollBar->height(), browserHeight);
        EXPECT_EQ(f.bsSkinTreeView1->height(), client.height() - 48);
        QWidget* panel = f.web->parentWidget();
        // The bar's last column is the panel's last column, so it stays against the panel's right
        // edge at every size.
        EXPECT_EQ(f.ScrollBar->geometry().right(), panel->width() - 1);
        EXPECT_EQ(f.TailBut->geometry().bottom() + 1 + f.TailBut->parentWidget()->y(),
                  panel->height() - 1);
        EXPECT_GE(f.bsSkinPanel1->width(), 672);  // the criteria bar stays whole
        // The bar fits the page again at the browser's new height.
        EXPECT_TRUE(WaitFor([&] { return f.ScrollBar->Model().PageSize() == browserHeight; }));
    }
    // A request below the minimum is clamped to the size kMinClientSize gives.
    f.resize(100, 100);
    EXPECT_EQ(f.size(), WindowSizeFor(kMinClientSize));

    // The border resizes without a window manager's help: a drag on the bottom right corner.
    f.setGeometry(before);
    const QPoint corner(f.width() - 1, f.height() - 1);
    QTest::mousePress(&f, Qt::LeftButton, {}, corner);
    // The move event is built by hand so that it carries the held left button. The drag offset of
    // 50 by 40 becomes the growth in size.
    QMouseEvent drag(QEvent::MouseMove, QPointF(corner + QPoint(50, 40)),
                     f.mapToGlobal(QPointF(corner + QPoint(50, 40))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&f, &drag);
    QTest::mouseRelease(&f, Qt::LeftButton, {}, corner + QPoint(50, 40));
    EXPECT_EQ(f.size(), before.size() + QSize(50, 40));

    // A double click on the caption maximises into the screen's available area and back.
    f.setGeometry(before);
    QWidget* caption = f.bsBusinessSkinForm1;
    // A double click on the caption maximises into the screen's available area, and a second one
    // restores the exact earlier geometry.
    QTest::mouseDClick(caption, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_TRUE(f.Maximised());
    EXPECT_EQ(f.geometry(), f.screen()->availableGeometry());
    QTest::mouseDClick(caption, Qt::LeftButton, {}, QPoint(300, 10));
    EXPECT_FALSE(f.Maximised());
    EXPECT_EQ(f.geometry(), before);
    // The maximise button maximises the window too.
    QTest::mouseClick(static_cast<SkinForm*>(caption)->MaximiseButton(), Qt::LeftButton);
    EXPECT_TRUE(f.Maximised());
}
