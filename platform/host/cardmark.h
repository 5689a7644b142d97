#ifndef CARDMARK_H
#define CARDMARK_H

/*
 * The host's mark of a payment card (the kind of card a terminal reported).
 * Payment systems copy it whole; zero means no mark.
 */
class CardMark
{
public:
    CardMark() = default;
    explicit CardMark(int value) : m_value(value) {}

    int value() const { return m_value; }

    bool operator==(const CardMark &other) const { return m_value == other.m_value; }
    bool operator!=(const CardMark &other) const { return m_value != other.m_value; }

private:
    int m_value = 0;
};

#endif // CARDMARK_H
