#pragma once
// A price box: a spin box of yuan that takes what shoppers type, "9.9" as readily as "120", and
// never turns one price into another. At most two decimals; what is not a price is not taken
// (the keystroke does nothing). Full-width digits and the Chinese full stop of an input method
// count as their plain forms. An empty box means no limit: its no-limit value.

#include <QDoubleSpinBox>
#include <cstdint>

class PriceBox : public QDoubleSpinBox {
public:
    PriceBox(double noLimit, QWidget* parent);
    // The value in hundredths of a yuan.
    int64_t Cents() const;
    // Shows a price text as the box would take it typed; anything else gives the no-limit value.
    void SetPriceText(const QString& text);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;

private:
    double FNoLimit;
};
