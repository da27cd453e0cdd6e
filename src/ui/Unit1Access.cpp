// What a screen reader says of the window's controls: every control gets a name from the words
// the window already shows, the labels speak for the boxes beside them, and the pictures the
// user clicks are buttons.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QWebEngineView>

#include "MyScrollBar.h"
#include "PriceBox.h"
#include "SkinForm.h"
#include "Unit1.h"

namespace {
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

void Name(QWidget* w, const char* name, const char* description = nullptr) {
    w->setAccessibleName(Q(name));
    if (description) w->setAccessibleDescription(Q(description));
}

// A picture the user clicks, said as the button it is; pressing it from a screen reader is
// pressing Space on it.
class PictureButtonAccessible : public QAccessibleWidget {
public:
    explicit PictureButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != pressAction()) return QAccessibleWidget::doAction(action);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(widget(), &press);
    }
};
}  // namespace

QAccessibleInterface* PictureButtonAccessibility(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (!label || !label->property(kPictureButton).toBool()) return nullptr;
    return new PictureButtonAccessible(label);
}

void TForm1::NameControls() {
    Name(bsBusinessSkinForm1->SystemMenuButton(), "系统菜单");
    Name(bsBusinessSkinForm1->MinimiseButton(), "最小化");
    Name(bsBusinessSkinForm1->MaximiseButton(), "最大化/还原");
    Name(bsBusinessSkinForm1->CloseButton(), "关闭");

    bsSkinStdLabel1->setBuddy(bsSkinComboBox1);
    Name(bsSkinComboBox1, "关键字");
    Name(bsSkinComboBox1->lineEdit(), "关键字");
    bsSkinStdLabel2->setBuddy(bsSkinSpinEdit1);
    Name(bsSkinSpinEdit1, "最低价格", "元，留空表示不限");
    Name(bsSkinSpinEdit2, "最高价格", "元，留空表示不限");
    Name(bsSkinComboBoxEx3, "排序");
    bsSkinStdLabel3->setBuddy(bsSkinComboBoxEx1);
    Name(bsSkinComboBoxEx1, "最低信用");
    Name(bsSkinComboBoxEx2, "最高信用");
    bsSkinStdLabel4->setBuddy(bsSkinComboBox3);
    Name(bsSkinComboBox3, "所在地区");
    Name(bsSkinComboBox4, "显示方式");
    Name(bsSkinCheckRadioBox1, "消保", "只显示有消费者保障的商品");
    Name(bsSkinLinkImage1, "搜索");
    Name(Image1, "计算器");
    Name(Image2, "打开浏览器");

    Name(bsSkinTreeView1, "商品类目");
    Name(bsSkinTabControl1, "搜索标签");
    Name(web, "搜索结果");
    Name(ScrollBar, "结果页滚动条");
    Name(ComboBoxPage, "页码");
    Name(FoundLabel, "找到的商品数");
}
