#ifndef COMPACTJSONWRITER_H
#define COMPACTJSONWRITER_H

#include <QByteArray>
#include <QLatin1String>

class QJsonObject;
class QJsonValue;
class QString;

/*
 * Writes a JSON object byte for byte as QJsonDocument::toJson(QJsonDocument::Compact)
 * writes the same members: no blanks, keys in ascending order, every value in Qt's
 * own form. It spares the requests and identifiers that every operation builds the
 * cost of Qt's writer, which the profile of a kept connection shows among the
 * plugin's largest. Plain ASCII text, the whole of what the bank's fields hold as a
 * rule, is escaped here; any other text and every other value is handed to Qt's
 * writer, so that the bytes stay Qt's whatever the host's Qt version.
 *
 *     CompactJsonWriter().add(QLatin1String("a"), first).add(QLatin1String("b"), second).bytes()
 */
class CompactJsonWriter
{
public:
    // The members come in ascending order of their keys, as a JSON object keeps them.
    CompactJsonWriter &add(QLatin1String key, const QString &text);
    CompactJsonWriter &add(const QString &key, const QJsonValue &value);
    // The object written so far, closed.
    QByteArray bytes() const;

    static QByteArray bytesOf(const QJsonObject &object);

private:
    void separate();
    void addKey(const QString &key);
    void addKey(QLatin1String key);
    void addText(const QString &text);
    void addValue(const QJsonValue &value);

    QByteArray m_bytes = QByteArray(1, '{');
};

#endif // COMPACTJSONWRITER_H
