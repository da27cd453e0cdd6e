// The window without a mouse: one keyboard order through every control, the page included and
// never a trap, keys that move between the window's parts, and keys for the tabs.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "Unit1.h"

void TForm1::SetUpKeyboard() {
    // The pictures that act as buttons, the tab strip and the pager take the focus from the
    // keyboard as the bar's boxes do.
    for (QWidget* w :
         std::initializer_list<QWidget*>{bsSkinLinkImage1, Image1, Image2, bsSkinTabControl1,
                                         IndexBut, BackBut, NextBut, TailBut})
        w->setFocusPolicy(Qt::TabFocus);
    FKeyboardOrder = {bsSkinComboBox1,
                      bsSkinSpinEdit1,
                      bsSkinSpinEdit2,
                      bsSkinComboBoxEx3,
                      bsSkinComboBoxEx1,
                      bsSkinComboBoxEx2,
                      bsSkinComboBox3,
                      bsSkinCheckRadioBox1,
                      bsSkinComboBox4,
                      bsSkinLinkImage1,
                      Image1,
                      Image2,
                      bsSkinTreeView1,
                      bsSkinTabControl1,
                      web,
                      IndexBut,
                      BackBut,
                      ComboBoxPage,
                      NextBut,
                      TailBut};
    for (size_t i = 1; i < FKeyboardOrder.size(); ++i)
        setTabOrder(FKeyboardOrder[i - 1], FKeyboardOrder[i]);
}

namespace {
// Index i taken round a ring of n places, either way.
int Wrapped(int i, int n) { return (i % n + n) % n; }
}  // namespace

int TForm1::KeyboardPlaceOf(QWidget* w) const {
    // The control w belongs to: a box's own line edit, the page's inner view.
    for (; w && w != this; w = w->parentWidget())
        for (size_t i = 0; i < FKeyboardOrder.size(); ++i)
            if (FKeyboardOrder[i] == w) return static_cast<int>(i);
    return -1;
}

bool TForm1::MoveFocusAlong(QWidget* from, bool forward) {
    const int at = KeyboardPlaceOf(from);
    if (at < 0) return false;
    const int n = static_cast<int>(FKeyboardOrder.size());
    for (int step = 1; step < n; ++step) {
        QWidget* next =
            FKeyboardOrder[static_cast<size_t>(Wrapped(forward ? at + step : at - step, n))];
        // The page takes the focus through its inner view.
        const QWidget* taker = next->focusProxy() ? next->focusProxy() : next;
        if (next->isVisible() && next->isEnabled() && taker->focusPolicy() != Qt::NoFocus) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

void TForm1::MoveToPart(QWidget* from, bool forward) {
    // The window's parts, in the order F6 visits them: the bar, the tree, the tabs, the page.
    QWidget* parts[] = {bsSkinComboBox1, bsSkinTreeView1, bsSkinTabControl1, web};
    const int n = static_cast<int>(std::size(parts));
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (parts[i] == from || parts[i]->isAncestorOf(from)) at = i;
    if (at < 0) {
        // Another control: the bar's are those before the tree in the keyboard's order, the
        // pager's are the page's part.
        const int place = KeyboardPlaceOf(from);
        at = place >= 0 && place < KeyboardPlaceOf(bsSkinTreeView1) ? 0 : n - 1;
    }
    for (int step = 1; step <= n; ++step) {
        QWidget* next = parts[Wrapped(forward ? at + step : at - step, n)];
        if (next->isVisible() && next->isEnabled()) {
            next->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

void TForm1::SwitchTab(int by) {
    const int count = bsSkinTabControl1->count();
    if (count < 2) return;
    bsSkinTabControl1->setCurrentIndex(Wrapped(bsSkinTabControl1->currentIndex() + by, count));
}

bool TForm1::NavigationKey(QObject* target, QKeyEvent* k) {
    auto* w = qobject_cast<QWidget*>(target);
    if (!w || w->window() != this) return false;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return false;
    const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier,
               ctrlShift = mods == (Qt::ControlModifier | Qt::ShiftModifier);
    switch (k->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            if (ctrl || ctrlShift) {
                SwitchTab(k->key() == Qt::Key_Tab && ctrl ? 1 : -1);
                return true;
            }
            // Tab and Shift+Tab follow one order through the window, in and out of the page.
            if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) return false;
            return MoveFocusAlong(w, k->key() == Qt::Key_Tab && mods == Qt::NoModifier);
        case Qt::Key_F6:
            if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) return false;
            MoveToPart(w, mods == Qt::NoModifier);
            return true;
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            if (!ctrl) return false;
            SwitchTab(k->key() == Qt::Key_PageDown ? 1 : -1);
            return true;
        case Qt::Key_W:
            if (!ctrl) return false;
            CloseTabAt(bsSkinTabControl1->currentIndex());  // the last one stays
            return true;
        case Qt::Key_L:
        case Qt::Key_D:
            // Ctrl+L and Alt+D, as in a browser: to the keyword box, its text selected.
            if (!(k->key() == Qt::Key_L ? ctrl : mods == Qt::AltModifier)) return false;
            bsSkinComboBox1->setFocus(Qt::ShortcutFocusReason);
            bsSkinComboBox1->lineEdit()->selectAll();
            return true;
        default:
            return false;
    }
}

bool TForm1::PageEnter(QObject* target, QKeyEvent* k) {
    // Enter opens the page's focused item (a screen reader or a click put the focus on its
    // link) as a click would. The key itself never reaches the page, whose own keys must not
    // act: the window clicks the link from a script world of its own.
    if (!InsideBrowser(target) || (k->modifiers() & ~Qt::KeypadModifier)) return false;
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
    web->page()->runJavaScript(
        "(function(){var a=document.activeElement;"
        "if(a&&a.tagName==='A'&&a.closest('body'))a.click();})()",
        QWebEngineScript::ApplicationWorld);
    return true;
}

bool TForm1::PictureKey(QObject* target, QKeyEvent* k) {
    // A picture that acts as a button acts on Enter and Space, as a button does.
    QLabel* picture = PictureButtonOf(target);
    if (!picture || (k->modifiers() & ~Qt::KeypadModifier)) return false;
    if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter && k->key() != Qt::Key_Space)
        return false;
    if (picture->isEnabled()) ClickPicture(picture);
    return true;
}
