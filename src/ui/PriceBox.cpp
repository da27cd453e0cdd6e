#include "PriceBox.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <cmath>

#include "Criteria.h"

namespace {

// An input method in full-width mode types ０-９ and ．, in Chinese punctuation 。.
QString Plain(const QString& typed) {
    QString out = typed;
    for (QChar& c : out) {
        if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)
            c = QChar('0' + (c.unicode() - 0xFF10));
        else if (c.unicode() == 0xFF0E || c.unicode() == 0x3002)
            c = QChar('.');
    }
    return out;
}

int64_t CentsOf(const QString& text) { return PriceCents(text.toStdString()); }

}  // namespace

PriceBox::PriceBox(double noLimit, QWidget* parent) : QDoubleSpinBox(parent), FNoLimit(noLimit) {
    setDecimals(2);
    setRange(0, 999999999);
    setSingleStep(1);
    setValue(noLimit);
    // Nine digits of yuan, the point and two decimals.
    lineEdit()->setMaxLength(12);
}

int64_t PriceBox::Cents() const { return std::llround(value() * 100); }

void PriceBox::SetPriceText(const QString& text) {
    const int64_t cents = CentsOf(Plain(text));
    setValue(cents < 0 ? FNoLimit : static_cast<double>(cents) / 100);
}

QValidator::State PriceBox::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    input = Plain(input);
    if (input.isEmpty()) return QValidator::Acceptable;  // no limit
    const int64_t cents = CentsOf(input);
    if (cents >= 0)
        return cents <= std::llround(maximum() * 100) ? QValidator::Acceptable
                                                      : QValidator::Invalid;
    // On the way to a price: "9." before its decimals, "." before its digits.
    static const QRegularExpression partial("^[0-9]{0,9}\\.?$");
    return partial.match(input).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void PriceBox::fixup(QString& input) const {
    // What is left unfinished when the box is left: "9." is 9, a lone "." no limit.
    input = Plain(input);
    if (input.endsWith('.')) input.chop(1);
}

QString PriceBox::textFromValue(double value) const {
    return QString::fromStdString(PriceText(std::llround(value * 100)));
}

double PriceBox::valueFromText(const QString& text) const {
    const int64_t cents = CentsOf(Plain(text));
    return cents < 0 ? FNoLimit : static_cast<double>(cents) / 100;
}
