/*
 * Shows combo box entries as pictures without words, while each item's text stays in the model.
 * The PictureOnly delegate strips the text from every entry of the open list, and paintEvent
 * strips it from the closed box.
 */
#include "PictureList.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace {
// The open list draws each entry's picture and leaves its words out.
class PictureOnly : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.clear();
        // Clearing the text alone leaves HasDisplay set, so the flag is dropped as well.
        option->features &= ~QStyleOptionViewItem::HasDisplay;
    }
};
}  // namespace

PictureList::PictureList(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new PictureOnly(this));
}

void PictureList::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Only this painted copy loses its text; currentText() still returns the words.
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
