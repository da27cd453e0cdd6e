// The window from the keyboard alone, with real key events: one order through every control
// that comes back to where it started, a page that lets the focus go, and the keys that move
// between the window's parts and its tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "RealUseFixture.h"

namespace {

class Keyboard : public RealUse {
protected:
    void SetUp() override {
        RealUse::SetUp();
        FOpener.emplace([this](const std::string& url) { FOpened.push_back(url); });
        Form().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
        ASSERT_TRUE(Finished());
    }
    // The controls the keyboard visits, by the names the tests use for them.
    std::vector<std::pair<QWidget*, const char*>> Controls() {
        TForm1& f = Form();
        return {{f.bsSkinComboBox1, "keyword"},
                {f.bsSkinSpinEdit1, "low price"},
                {f.bsSkinSpinEdit2, "high price"},
                {f.bsSkinComboBoxEx3, "sort"},
                {f.bsSkinComboBoxEx1, "credit from"},
                {f.bsSkinComboBoxEx2, "credit to"},
                {f.bsSkinComboBox3, "region"},
                {f.bsSkinCheckRadioBox1, "guarantee"},
                {f.bsSkinComboBox4, "view"},
                {f.bsSkinLinkImage1, "search"},
                {f.Image1, "calculator"},
                {f.Image2, "browser"},
                {f.bsSkinTreeView1, "tree"},
                {f.bsSkinTabControl1, "tabs"},
                {f.web, "page"},
                {f.IndexBut, "first page"},
                {f.BackBut, "previous page"},
                {f.ComboBoxPage, "page list"},
                {f.NextBut, "next page"},
                {f.TailBut, "last page"}};
    }
    // Which control has the focus (a box's line edit, the page's inner view count as theirs).
    std::string Focused() {
        QWidget* focus = QApplication::focusWidget();
        for (const auto& [w, name] : Controls())
            if (focus && (w == focus || w->isAncestorOf(focus))) return name;
        return focus ? "other: " + focus->objectName().toStdString() + " " +
                           focus->metaObject()->className()
                     : "nothing";
    }
    void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, static_cast<Qt::Key>(key), mods);
    }
    void FocusPage() {
        Surface()->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(Focused(), "page");
    }
};

}  // namespace

TEST_F(Keyboard, TabVisitsEveryControlOnceInOrderAndComesBack) {
    // On the first page the first and previous page buttons have nothing to do and are passed.
    const std::vector<std::string> forward = {
        "low price", "high price", "sort",      "credit from", "credit to", "region",
        "guarantee", "view",       "search",    "calculator",  "browser",   "tree",
        "tabs",      "page",       "page list", "next page",   "last page", "keyword"};
    Form().bsSkinComboBox1->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(Focused(), "keyword");
    std::vector<std::string> seen;
    for (size_t i = 0; i < forward.size(); ++i) {
        Press(Qt::Key_Tab);
        seen.push_back(Focused());
    }
    EXPECT_EQ(seen, forward);
    seen.clear();
    for (size_t i = 0; i < forward.size(); ++i) {
        Press(Qt::Key_Tab, Qt::ShiftModifier);
        seen.push_back(Focused());
    }
    std::vector<std::string> backward(forward.rbegin() + 1, forward.rend());
    backward.push_back("keyword");
    EXPECT_EQ(seen, backward);

    // Out of the page either way, however the focus got into it.
    FocusPage();
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), "page list");
    FocusPage();
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), "tabs");
}

TEST_F(Keyboard, KeysMoveBetweenPartsAndTabs) {
    // F6 visits the bar, the tree, the tabs and the page; Shift+F6 goes back.
    Form().bsSkinComboBox1->setFocus(Qt::MouseFocusReason);
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        Press(Qt::Key_F6);
        seen.push_back(Focused());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"tree", "tabs", "page", "keyword"}));
    Press(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), "page");

    // Ctrl+L and Alt+D, from the page and from the tree, to the keyword box with its text
    // selected for typing over.
    Form().bsSkinComboBox1->setEditText("abc");
    FocusPage();
    Press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(Focused(), "keyword");
    EXPECT_EQ(Form().bsSkinComboBox1->lineEdit()->selectedText(), "abc");
    Tree()->setFocus(Qt::MouseFocusReason);
    Press(Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(Focused(), "keyword");

    // The tabs, from wherever the focus is: the page included.
    TwoTabs();
    FocusPage();
    Press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Form().Tabs().Active(), 1);
    Press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Form().Tabs().Active(), 0);  // round again
    Press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Form().Tabs().Active(), 1);
    Press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(Form().Tabs().Active(), 0);
    Press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(Form().Tabs().Active(), 1);
    Press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(Form().Tabs().Count(), 1);
    EXPECT_EQ(Strip()->count(), 1);
    Press(Qt::Key_W, Qt::ControlModifier);  // never the last
    EXPECT_EQ(Form().Tabs().Count(), 1);
}

TEST_F(Keyboard, PicturesActAsButtons) {
    const int before = FGate->Searches();
    Form().bsSkinComboBox1->setEditText(Q("连衣裙"));
    Form().bsSkinLinkImage1->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(FGate->Searches(), before + 1);
    EXPECT_EQ(Form().Tabs().Count(), 2);

    Form().Image2->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Space);
    ASSERT_EQ(FOpened.size(), 1u);
    EXPECT_EQ(FOpened[0], HomePage);
}

TEST_F(Keyboard, EnterOpensThePagesFocusedItem) {
    const TAB& t = Form().Tabs().At(0);
    FocusPage();
    // Where a screen reader (or a click) leaves the focus: on an item's link.
    Evaluate(Form().web, "document.querySelectorAll('[id=click_url]')[3].focus();1");
    Press(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !FOpened.empty(); }));
    EXPECT_EQ(FOpened[0], t.Items[3].click_url);
    EXPECT_EQ(Focused(), "page");
}

TEST_F(Keyboard, EveryControlShowsWhenItHasTheFocus) {
    // Seen as a person sees it: the control drawn with the focus differs from it drawn without.
    TwoTabs();  // a page list and pager buttons with something to do
    Form().NextBut->click();
    ASSERT_TRUE(Finished());
    for (const auto& [w, name] : Controls()) {
        if (w == Form().web || !w->isEnabled()) continue;
        Form().bsSkinComboBox1->setFocus(Qt::TabFocusReason);
        if (w == Form().bsSkinComboBox1) Form().bsSkinSpinEdit1->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage without = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_NE(w->grab().toImage(), without) << name;
    }
}
