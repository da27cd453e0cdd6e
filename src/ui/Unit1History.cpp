// The keyword history as the keyword box offers it: most recent first; an entry the user no
// longer wants goes with Shift+Delete in the list, all of them from the box's own menu. Each
// change is written at once.
#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

#include "GbkText.h"
#include "Unit1.h"

void TForm1::RememberKeyword(const Text& keyword) {
    if (!FHistory.RememberKeyword(keyword)) return;
    const QString k = FromGbk(keyword);
    FHistoryChange.searched.removeAll(k);
    FHistoryChange.searched.prepend(k);
    FHistoryChange.forgotten.removeAll(k);
    ShowHistory();
}

void TForm1::ShowHistory() {
    // The list shows the history as it stands; what the box holds stays as typed.
    const QSignalBlocker block(bsSkinComboBox1);
    const QString text = bsSkinComboBox1->currentText();
    bsSkinComboBox1->clear();
    for (const Text& k : FHistory.Entries()) bsSkinComboBox1->addItem(FromGbk(k));
    bsSkinComboBox1->setEditText(text);
}

void TForm1::ForgetKeyword(const QString& keyword) {
    if (!FHistory.Forget(ToGbk(keyword))) return;
    FHistoryChange.searched.removeAll(keyword);
    FHistoryChange.forgotten << keyword;
    ShowHistory();
    KeepSettings();
}

void TForm1::ClearHistory() {
    if (!FHistory.Clear()) return;
    FHistoryChange = {};
    FHistoryChange.cleared = true;
    ShowHistory();
    KeepSettings();
}

bool TForm1::HistoryEvent(QObject* target, QEvent* e) {
    QAbstractItemView* dropDown = bsSkinComboBox1->view();
    QAbstractItemView* suggestions = bsSkinComboBox1->completer()->popup();
    if (e->type() == QEvent::KeyPress && (target == dropDown || target == suggestions)) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Delete ||
            (k->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
            return false;
        auto* list = static_cast<QAbstractItemView*>(target);
        const QModelIndex at = list->currentIndex();
        if (!at.isValid()) return true;
        const int row = at.row();
        ForgetKeyword(at.data().toString());
        // The list stays open on the entry that took the deleted one's place.
        if (list == dropDown && row < bsSkinComboBox1->count())
            list->setCurrentIndex(list->model()->index(row, 0));
        return true;
    }
    if (e->type() == QEvent::ContextMenu && target == bsSkinComboBox1->lineEdit()) {
        // The box's own menu (undo, cut, copy, paste) with the history's entry below it.
        std::unique_ptr<QMenu> menu(bsSkinComboBox1->lineEdit()->createStandardContextMenu());
        menu->addSeparator();
        menu->addAction(QString::fromUtf8("清除搜索历史"), this, &TForm1::ClearHistory)
            ->setEnabled(!FHistory.Entries().empty());
        menu->exec(static_cast<QContextMenuEvent*>(e)->globalPos());
        return true;
    }
    return false;
}
