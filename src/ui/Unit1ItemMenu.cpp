// What a shopper does with an item besides opening it: copy its link or title, open or copy its
// shop, copy what they selected. The page's own menu and keys never act: the window asks the
// page, from a script world of its own, which item is under the pointer or has the focus, and
// takes the item's words and links from the tab it shows, as the page was made from them.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "GbkText.h"
#include "PageText.h"
#include "Platform.h"
#include "Unit1.h"

namespace {
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The item group holding what `start` names, as [index, x, y, selection]: its place among the
// page's items (-1 for none) and a point on it, in the page's pixels.
QString ItemScript(const QString& start) {
    return "(function(){var e=" + start +
           ";var g=e&&e.closest?e.closest('[role=group]'):null;"
           "var all=document.querySelectorAll('[role=group]');"
           "var i=g?Array.prototype.indexOf.call(all,g):-1;"
           "var r=g?g.getBoundingClientRect():{left:0,top:0,width:0,height:0};"
           "return [i,Math.round(r.left+Math.min(r.width,40)),Math.round(r.top+Math.min(r.height,"
           "20)),String(window.getSelection())];})()";
}

QString Address(const Text& address) {
    const Text page = PageAddress(address);
    return page == kInertAddress ? QString() : QString::fromStdString(page);
}
}  // namespace

QString ItemTitleText(const Tbk_Items_Info& item) {
    // The title as the page shows it: the highlight's markup gone, its references read.
    return QTextDocumentFragment::fromHtml(FromGbk(PageTitle(item.title))).toPlainText();
}

void TForm1::ItemMenuAt(const QString& locate, std::optional<QPoint> pointer) {
    const TAB* t = FTabList.ActiveTab();
    if (!t) return;
    const uint64_t serial = t->Serial;
    QPointer<TForm1> self(this);
    web->page()->runJavaScript(
        ItemScript(locate), QWebEngineScript::ApplicationWorld,
        [self, serial, pointer](const QVariant& answer) {
            const QVariantList a = answer.toList();
            if (!self || a.size() != 4) return;
            const TAB* shown = self->FTabList.ActiveTab();
            if (!shown || shown->Serial != serial) return;  // another tab since the click
            const int index = a[0].toInt();
            // Where the pointer was, or on the item when a key asked for the menu.
            const QPoint onItem = index >= 0 ? QPoint(a[1].toInt(), a[2].toInt()) : QPoint(20, 20);
            const QPoint at = pointer ? *pointer : self->web->mapToGlobal(onItem);
            self->ShowItemMenu(index, a[3].toString(), at);
        });
}

void TForm1::ShowItemMenu(int index, const QString& selection, QPoint at) {
    const TAB* t = FTabList.ActiveTab();
    QMenu menu(this);
    auto copy = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    if (!selection.isEmpty()) menu.addAction(Q("复制"), [copy, selection] { copy(selection); });
    if (t && index >= 0 && index < kTabItems &&
        !t->Items[static_cast<size_t>(index)].title.empty()) {
        const Tbk_Items_Info& item = t->Items[static_cast<size_t>(index)];
        const QString link = Address(item.click_url), shop = Address(item.shop_click_url);
        const QString title = ItemTitleText(item);
        if (!menu.isEmpty()) menu.addSeparator();
        menu.addAction(Q("打开商品"), [link] { platform::OpenUrl(link.toStdString()); })
            ->setEnabled(!link.isEmpty());
        menu.addAction(Q("复制商品链接"), [copy, link] { copy(link); })
            ->setEnabled(!link.isEmpty());
        menu.addAction(Q("复制商品标题"), [copy, title] { copy(title); });
        menu.addSeparator();
        menu.addAction(Q("打开店铺"), [shop] { platform::OpenUrl(shop.toStdString()); })
            ->setEnabled(!shop.isEmpty());
        menu.addAction(Q("复制店铺链接"), [copy, shop] { copy(shop); })
            ->setEnabled(!shop.isEmpty());
    }
    if (!menu.isEmpty()) menu.addSeparator();
    menu.addAction(Q("刷新"), this, [this] { RefreshTab(0); })->setShortcut(Qt::Key_F5);
    menu.exec(at);
}

bool TForm1::PageMenuEvent(QObject* target, QEvent* e) {
    // The event's type first: the window sees every event of the program, many of them sent to
    // the browser engine's own objects, built without type information, which must not be
    // asked what they are (UBSan takes each such question for a broken object).
    if (e->type() != QEvent::ContextMenu && e->type() != QEvent::KeyPress) return false;
    if (!InsideBrowser(target)) return false;
    if (e->type() == QEvent::ContextMenu) {
        auto* c = static_cast<QContextMenuEvent*>(e);
        if (c->reason() == QContextMenuEvent::Mouse) {
            // The page's pixels are the view's: the engine draws it unscaled in its widget.
            const QPoint p = web->mapFromGlobal(c->globalPos());
            ItemMenuAt(QString("document.elementFromPoint(%1,%2)").arg(p.x()).arg(p.y()),
                       c->globalPos());
        } else {
            ItemMenuAt("document.activeElement", std::nullopt);
        }
        return true;
    }
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    // The menu key, or Shift+F10, opens the focused item's menu.
    if ((k->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
        (k->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        ItemMenuAt("document.activeElement", std::nullopt);
        return true;
    }
    // Ctrl+C and Ctrl+Insert copy what is selected in the page.
    if (mods == Qt::ControlModifier && (k->key() == Qt::Key_C || k->key() == Qt::Key_Insert)) {
        web->page()->triggerAction(QWebEnginePage::Copy);
        return true;
    }
    return false;
}
