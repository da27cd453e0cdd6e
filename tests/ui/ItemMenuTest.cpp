// An item's menu and copying from the result page, by right clicks and keys as a person uses
// them: what lands on the clipboard and what opens is the item's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>

#include "PageText.h"
#include "RealUseFixture.h"

namespace {

class ItemMenu : public RealUse {
protected:
    void SetUp() override {
        RealUse::SetUp();
        FOpener.emplace([this](const std::string& url) { FOpened.push_back(url); });
        ASSERT_TRUE(Finished());
        ASSERT_TRUE(WaitFor(
            [&] { return Evaluate(Form().web, "document.readyState").toString() == "complete"; }));
        QGuiApplication::clipboard()->clear();
    }
    // Once the menu shows (it runs a loop of its own), notes its entries and picks one.
    void WhenTheMenuShows(const char* entry) {
        auto* poll = new QTimer(&Form());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            poll->stop();
            poll->deleteLater();
            FEntries.clear();
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                FEntries << a->text();
                if (a->text() == Q(entry)) pick = a;
            }
            if (pick)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(pick).center());
            else
                menu->close();
        });
        poll->start(20);
    }
    // A right click on the item at this place in the page.
    void RightClickItem(int index) {
        const QVariantList r =
            Evaluate(Form().web,
                     QString("(function(){var r=document.querySelectorAll('[role=group]')"
                             "[%1].getBoundingClientRect();return [r.left,r.top];})()")
                         .arg(index))
                .toList();
        ASSERT_EQ(r.size(), 2);
        // Through the window, as the system delivers a click: the window makes the menu event.
        const QPoint at = Surface()->mapTo(&Form(), QPoint(r[0].toInt() + 40, r[1].toInt() + 20));
        QTest::mouseClick(Form().windowHandle(), Qt::RightButton, {}, at);
    }
    QString Clipboard() { return QGuiApplication::clipboard()->text(); }
    QStringList FEntries;
};

}  // namespace

TEST_F(ItemMenu, ARightClickCopiesTheItemsLinkOrTitle) {
    const Tbk_Items_Info& item = Form().Tabs().At(0).Items[2];
    const std::pair<const char*, QString> cases[] = {
        {"复制商品链接", QString::fromStdString(PageAddress(item.click_url))},
        {"复制商品标题", ItemTitleText(item)},
        {"复制店铺链接", QString::fromStdString(PageAddress(item.shop_click_url))}};
    for (const auto& [entry, expected] : cases) {
        QGuiApplication::clipboard()->clear();
        WhenTheMenuShows(entry);
        RightClickItem(2);
        ASSERT_TRUE(WaitFor([&] { return !Clipboard().isEmpty(); })) << entry;
        EXPECT_EQ(Clipboard(), expected) << entry;
    }
    EXPECT_FALSE(ItemTitleText(item).contains('<'));
    EXPECT_EQ(FEntries, (QStringList{Q("打开商品"), Q("复制商品链接"), Q("复制商品标题"),
                                     Q("打开店铺"), Q("复制店铺链接"), Q("刷新")}));
    EXPECT_TRUE(FOpened.empty());
}

TEST_F(ItemMenu, TheMenuKeyOpensTheFocusedItemsMenu) {
    const Tbk_Items_Info& item = Form().Tabs().At(0).Items[3];
    Surface()->setFocus(Qt::MouseFocusReason);
    Evaluate(Form().web, "document.querySelectorAll('[id=click_url]')[3].focus();1");
    WhenTheMenuShows("打开商品");
    QTest::keyClick(Surface(), Qt::Key_Menu);
    ASSERT_TRUE(WaitFor([&] { return !FOpened.empty(); }));
    EXPECT_EQ(FOpened[0], PageAddress(item.click_url));
}

TEST_F(ItemMenu, CtrlCCopiesWhatIsSelectedInThePage) {
    Surface()->setFocus(Qt::MouseFocusReason);
    const QString selected =
        Evaluate(Form().web,
                 "(function(){var r=document.createRange();"
                 "r.selectNodeContents(document.querySelectorAll('.div_title')[1]);"
                 "var s=getSelection();s.removeAllRanges();s.addRange(r);return String(s);})()")
            .toString();
    ASSERT_FALSE(selected.isEmpty());
    QTest::keyClick(Surface(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return !Clipboard().isEmpty(); }));
    EXPECT_EQ(Clipboard(), selected);

    // With a selection, the menu offers to copy it first.
    WhenTheMenuShows("复制");
    QGuiApplication::clipboard()->clear();
    RightClickItem(1);
    ASSERT_TRUE(WaitFor([&] { return !Clipboard().isEmpty(); }));
    EXPECT_EQ(Clipboard(), selected);
    EXPECT_EQ(FEntries.value(0), Q("复制"));
}
