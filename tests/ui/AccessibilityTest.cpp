// The window as a screen reader meets it, through Qt's accessibility interfaces (what AT-SPI
// is fed from): every control it can act on has a name in words, and labels speak for boxes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTabBar>
#include <QTreeWidget>
#include <functional>

#include "SkinForm.h"
#include "Text.h"
#include "WindowFixture.h"

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

QString NameOf(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QString("(no interface)");
}

bool ActsOnInput(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::ButtonMenu:
        case QAccessible::CheckBox:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Tree:
        case QAccessible::List:
        case QAccessible::PageTabList:
        case QAccessible::PageTab:
        case QAccessible::ScrollBar:
        case QAccessible::Graphic:  // a picture the user clicks
            return true;
        default:
            return false;
    }
}

// Every interface under root that shows, depth first; a page's content (the engine's, below
// the view named) is left to the test of its own.
void Walk(QAccessibleInterface* root, const QObject* page,
          const std::function<void(QAccessibleInterface*)>& visit) {
    if (!root || root->state().invisible) return;
    visit(root);
    if (root->object() == page) return;
    for (int i = 0; i < root->childCount(); ++i) Walk(root->child(i), page, visit);
}

// The names of the links in a page's content. The engine's interfaces are built without type
// information, which UBSan's check of every virtual call would take for a broken object.
__attribute__((no_sanitize("vptr"))) void PageLinks(QAccessibleInterface* a, int depth,
                                                    QStringList& names) {
    if (!a || depth > 40) return;
    if (a->role() == QAccessible::Link) names << a->text(QAccessible::Name);
    for (int i = 0; i < a->childCount(); ++i) PageLinks(a->child(i), depth + 1, names);
}

class Accessibility : public WindowFixture {};

}  // namespace

TEST_F(Accessibility, EveryControlHasANameInWords) {
    TForm1& f = Form();
    SkinForm* frame = f.bsBusinessSkinForm1;
    const std::pair<QObject*, const char*> expected[] = {{frame->SystemMenuButton(), "系统菜单"},
                                                         {frame->MinimiseButton(), "最小化"},
                                                         {frame->MaximiseButton(), "最大化/还原"},
                                                         {frame->CloseButton(), "关闭"},
                                                         {f.bsSkinSpinEdit1, "最低价格"},
                                                         {f.bsSkinSpinEdit2, "最高价格"},
                                                         {f.bsSkinCheckRadioBox1, "消保"},
                                                         {f.bsSkinLinkImage1, "搜索"},
                                                         {f.Image1, "计算器"},
                                                         {f.Image2, "打开浏览器"},
                                                         {f.bsSkinTreeView1, "商品类目"},
                                                         {f.ScrollBar, "结果页滚动条"},
                                                         {f.IndexBut, "首页"},
                                                         {f.TailBut, "尾页"}};
    for (const auto& [control, name] : expected) EXPECT_EQ(NameOf(control), Q(name));

    // The labels speak for the boxes beside them: on Linux a list box is said by its label
    // (the relation a buddy makes) and its current entry.
    const std::pair<QWidget*, const char*> labelled[] = {{f.bsSkinComboBox1, "关键字："},
                                                         {f.bsSkinSpinEdit1, "价格："},
                                                         {f.bsSkinComboBoxEx1, "信用区间："},
                                                         {f.bsSkinComboBox3, "所在："}};
    for (const auto& [box, label] : labelled) {
        QString said;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(box)->relations(QAccessible::Label))
            said += other->text(QAccessible::Name);
        EXPECT_EQ(said, Q(label));
    }

    // Nothing that shows and takes input is nameless, named in blanks, or named for the code.
    int controls = 0;
    Walk(QAccessible::queryAccessibleInterface(&f), f.web, [&](QAccessibleInterface* a) {
        if (!ActsOnInput(a->role())) return;
        ++controls;
        // On Linux a list box is said by its label and its current entry, which is its name.
        QString name = a->text(QAccessible::Name);
        for (const auto& [label, relation] : a->relations(QAccessible::Label))
            name += label->text(QAccessible::Name);
        const QString where =
            a->object() ? a->object()->objectName() + " " + a->object()->metaObject()->className()
                        : QString("role %1").arg(int(a->role()));
        EXPECT_FALSE(name.trimmed().isEmpty()) << where.toStdString();
        EXPECT_NE(name, "Button1") << where.toStdString();
    });
    EXPECT_GT(controls, 15);  // the walk reached the frame, the bar, the tree and the pager
}

TEST_F(Accessibility, PictureEntriesAndTabsAreSaidInWords) {
    TForm1& f = Form();
    // Entries drawn as pictures, as the open list shows them to a screen reader.
    auto entryName = [](QComboBox* box, int row) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(box->view());
        QAccessibleInterface* cell =
            list && list->tableInterface() ? list->tableInterface()->cellAt(row, 0) : nullptr;
        return cell ? cell->text(QAccessible::Name) : QString("(no cell)");
    };
    EXPECT_EQ(NameOf(f.bsSkinComboBoxEx3), Q("默认排序"));  // the entry shown, in words
    EXPECT_EQ(entryName(f.bsSkinComboBoxEx3, 1), Q("价格从低到高"));
    EXPECT_EQ(entryName(f.bsSkinComboBoxEx1, 4), Q("五心"));
    EXPECT_EQ(entryName(f.bsSkinComboBoxEx2, 19), Q("五皇冠"));

    // A tab is named by its search's criteria in plain words, without markup.
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(f.bsSkinTabControl1);
    ASSERT_TRUE(strip && strip->childCount() >= 1);
    const QString tab = strip->child(0)->text(QAccessible::Name);
    EXPECT_TRUE(tab.contains(Q("排序："))) << tab.toStdString();
    EXPECT_FALSE(tab.contains('<')) << tab.toStdString();
}

TEST_F(Accessibility, PicturesAreButtonsAScreenReaderCanPress) {
    for (QObject* picture : {Form().bsSkinLinkImage1, Form().Image1, Form().Image2}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(picture);
        ASSERT_TRUE(a && a->actionInterface());
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
    }
    QAccessible::queryAccessibleInterface(Form().Image2)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(FOpened.size(), 1u);
    EXPECT_EQ(FOpened[0], HomePage);
}

TEST_F(Accessibility, TheResultsAreReadableItemByItem) {
    // The page's content as a screen reader receives it: every item's title a named link.
    QAccessible::setActive(true);
    const TAB& t = Form().Tabs().At(0);
    auto links = [&] {
        QStringList names;
        PageLinks(QAccessible::queryAccessibleInterface(Form().web), 0, names);
        return names;
    };
    ASSERT_TRUE(WaitFor([&] { return links().size() >= 80; })) << links().size();
    const QStringList names = links();
    for (const Tbk_Items_Info& item : t.Items) {
        QString title = QString::fromStdString(GbkToUtf8(item.title));
        title.remove(QRegularExpression("<[^>]*>"));
        EXPECT_TRUE(names.contains(title)) << title.toStdString();
    }
}
