#pragma once
// A list box whose entries show as pictures only (the sort orders, the seller credits) while
// each keeps its words as its text, which a screen reader says and type-ahead finds.

#include <QComboBox>

class PictureList : public QComboBox {
public:
    explicit PictureList(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* e) override;
};
