#ifndef TR_H
#define TR_H

#include "kestrohostglobal.h"

#include <QString>
#include <QVector>

namespace tr {

/*
 * A user-visible message: a message key and its Russian text. Every text that
 * reaches the cashier travels as a Tr, so that the host can show it in the
 * language of the till. Nested messages carry detail that the host may show
 * beneath the main text.
 */
class KESTROHOST_EXPORT Tr
{
public:
    Tr();
    Tr(const QString &key, const QString &ru);
    Tr(const Tr &other);
    Tr &operator=(const Tr &other);
    virtual ~Tr();

    bool operator==(const Tr &other) const;
    bool operator!=(const Tr &other) const { return !(*this == other); }

    bool isEmpty() const;
    QString key() const;
    QString ru() const;

    QVector<Tr> nested() const;
    void append(const Tr &message);

private:
    QString m_key;
    QString m_ru;
    QString m_en;
    QVector<Tr> m_nested;
};

} // namespace tr

#endif // TR_H
