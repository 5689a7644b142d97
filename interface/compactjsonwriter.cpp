/*
 * Writes one JSON object in compact form straight into a byte buffer, member by member in the
 * order of the calls. Each add() puts down a comma where one is needed, then the key, then the
 * value. ASCII text and whole numbers kept as integers are written directly; everything else goes
 * through QJsonDocument. The closing brace is not part of the buffer but is added to the copy that
 * bytes() returns, so members can still follow. A key added twice is written twice.
 */
#include "interface/compactjsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

namespace {

char hexDigit(ushort digit)
{
    return char(digit < 10 ? '0' + digit : 'a' + digit - 10);
}

// Qt's escapes for ASCII: the two-character ones where JSON has them, \u00XX for the other controls.
void appendEscaped(QByteArray &bytes, ushort character)
{
    bytes.append('\\');
    switch (character) {
    case '"':
    case '\\':
        bytes.append(char(character));
        break;
    case '\b':
        bytes.append('b');
        break;
    case '\f':
        bytes.append('f');
        break;
    case '\n':
        bytes.append('n');
        break;
    case '\r':
        bytes.append('r');
        break;
    case '\t':
        bytes.append('t');
        break;
    default:
        bytes.append("u00", 3).append(hexDigit(character >> 4)).append(hexDigit(character & 0xf));
    }
}

template <typename Character>
ushort codeOf(Character character)
{
    // Through uchar first, because where char is signed the byte 0xE9 would otherwise widen to
    // 0xFFE9.
    return ushort(uchar(character));
}

template <>
ushort codeOf(QChar character)
{
    return character.unicode();
}

template <typename Text>
bool isAscii(const Text &text)
{
    for (const auto character : text) {
        if (codeOf(character) >= 0x80)
            return false;
    }
    return true;
}

bool isPlain(ushort code)
{
    return code >= 0x20 && code != '"' && code != '\\';
}

// Text without escapes goes in as it stands, in one piece; the rest character by character.
template <typename Text>
void appendAsciiText(QByteArray &bytes, const Text &text)
{
    // The text must be ASCII: each code is cut to one char below.
    bool plain = true;
    for (const auto character : text)
        plain = plain && isPlain(codeOf(character));
    if (plain) {
        const int start = bytes.size();
        // Grows once, by the text and its two quotes: 5 bytes for abc.
        bytes.resize(start + int(text.size()) + 2);
        char *out = bytes.data() + start;
        *out++ = '"';
        for (const auto character : text)
            *out++ = char(codeOf(character));
        *out = '"';
        return;
    }
    bytes.append('"');
    for (const auto character : text) {
        const ushort code = codeOf(character);
        if (isPlain(code))
            bytes.append(char(code));
        else
            appendEscaped(bytes, code);
    }
    bytes.append('"');
}

// Qt's own writing of one value: the value alone inside "[" and "]".
QByteArray qtWritingOf(const QJsonValue &value)
{
    // The value is wrapped because a QJsonDocument holds only an array or an object at its top.
    // 1.5 is written as "[1.5]", and dropping the first and last byte leaves "1.5".
    QJsonArray array;
    array.append(value);
    const QByteArray written = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return written.mid(1, written.size() - 2);
}

} // namespace

CompactJsonWriter &CompactJsonWriter::add(QLatin1String key, const QString &text)
{
    addKey(key);
    addText(text);
    return *this;
}

CompactJsonWriter &CompactJsonWriter::add(const QString &key, const QJsonValue &value)
{
    addKey(key);
    addValue(value);
    return *this;
}

QByteArray CompactJsonWriter::bytes() const
{
    return m_bytes + '}';
}

QByteArray CompactJsonWriter::bytesOf(const QJsonObject &object)
{
    CompactJsonWriter writer;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        writer.add(it.key(), it.value());
    return writer.bytes();
}

void CompactJsonWriter::separate()
{
    // A buffer of one byte holds just the opening brace, so the first member gets no comma.
    if (m_bytes.size() > 1)
        m_bytes.append(',');
}

void CompactJsonWriter::addKey(const QString &key)
{
    separate();
    addText(key);
    m_bytes.append(':');
}

void CompactJsonWriter::addKey(QLatin1String key)
{
    if (!isAscii(key)) {
        // Latin-1 bytes above 0x7f must be turned into UTF-8, which the QString overload leaves to
        // Qt. It writes its own comma, so this branch has to return before separate().
        addKey(QString(key));
        return;
    }
    separate();
    appendAsciiText(m_bytes, key);
    m_bytes.append(':');
}

void CompactJsonWriter::addText(const QString &text)
{
    if (isAscii(text))
        appendAsciiText(m_bytes, text);
    else
        m_bytes.append(qtWritingOf(text));
}

void CompactJsonWriter::addValue(const QJsonValue &value)
{
    if (value.isString()) {
        addText(value.toString());
        return;
    }
    // A Qt that keeps whole numbers as integers writes them as QByteArray::number() does; a double,
    // and any number of a Qt that keeps only doubles, is left to Qt's writer.
    const QVariant number = value.isDouble() ? value.toVariant() : QVariant();
    // Booleans, null, arrays and objects arrive with an invalid variant, whose type is not
    // LongLong, and so go to Qt's writer.
    if (number.userType() == QMetaType::LongLong)
        m_bytes.append(QByteArray::number(number.toLongLong()));
    else
        m_bytes.append(qtWritingOf(value));
}
