/*
 * Implements the message value. Equality and emptiness look at all four fields, so a message that
 * holds nothing but nested detail is not empty.
 */
#include "tr.h"

namespace tr {

Tr::Tr() = default;

Tr::Tr(const QString &key, const QString &ru) : m_key(key), m_ru(ru) {}

Tr::Tr(const Tr &other) = default;

Tr &Tr::operator=(const Tr &other) = default;

Tr::~Tr() = default;

bool Tr::operator==(const Tr &other) const
{
    return m_key == other.m_key && m_ru == other.m_ru && m_en == other.m_en && m_nested == other.m_nested;
}

bool Tr::isEmpty() const
{
    return m_key.isEmpty() && m_ru.isEmpty() && m_en.isEmpty() && m_nested.isEmpty();
}

QString Tr::key() const
{
    return m_key;
}

QString Tr::ru() const
{
    return m_ru;
}

QVector<Tr> Tr::nested() const
{
    return m_nested;
}

// Stores a copy, so later changes to the argument do not show here.
void Tr::append(const Tr &message)
{
    m_nested.append(message);
}

} // namespace tr
