/*
 * Holds CompactJsonWriter to byte equality with QJsonDocument's compact output. The first test
 * runs one table of values through the static bytesOf, and the second builds an object through
 * chained add calls ended by bytes. QJsonObject keeps its members sorted by key, so the expected
 * side comes out in key order whatever the order of insertion.
 */
#include "interface/compactjsonwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

QByteArray qtBytesOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject objectOf(const QString &key, const QJsonValue &value)
{
    QJsonObject object;
    object.insert(key, value);
    return object;
}

QJsonArray positions()
{
    QJsonObject position;
    position.insert(QStringLiteral("position_name"), QStringLiteral("Кофе \"большой\""));
    position.insert(QStringLiteral("position_sum"), 25000);
    QJsonArray array;
    array.append(position);
    return array;
}

} // namespace

class tst_CompactJsonWriter : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsQt_data();
    void sameBytesAsQt();
    void membersInTurn();
};

// Each value alone and beside others, against what Qt's own writer makes of the same object.
void tst_CompactJsonWriter::sameBytesAsQt_data()
{
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("plain text") << QJsonValue(QStringLiteral("24601001"));
    // A null QString still makes a JSON string value, so the expected text is a pair of quotes and
    // not null.
    QTest::newRow("empty text") << QJsonValue(QString());
    QTest::newRow("quote and backslash") << QJsonValue(QStringLiteral("a\"b\\c/d"));
    QTest::newRow("two-character escapes") << QJsonValue(QStringLiteral("\b\f\n\r\t"));
    // The explicit length of 3 fixes how many characters are taken. None of these three has a
    // short escape in JSON.
    QTest::newRow("other controls") << QJsonValue(QString::fromLatin1("\x01\x1f\x0b", 3));
    // Built from a QChar because a string read from a plain C literal would end at the nul and
    // come out empty.
    QTest::newRow("nul") << QJsonValue(QString(QChar(0)));
    QTest::newRow("delete") << QJsonValue(QStringLiteral("\x7f"));
    QTest::newRow("Cyrillic") << QJsonValue(QStringLiteral("Оплата \"QR\"\n"));
    QTest::newRow("outside the basic plane") << QJsonValue(QString::fromUtf8("\xf0\x9f\x98\x80"));
    // A high surrogate followed by an ordinary letter forms no pair, so the writer has to treat
    // the broken half as Qt does.
    QTest::newRow("lone surrogate") << QJsonValue(QString(QChar(0xd800)) + QLatin1Char('x'));
    QTest::newRow("whole number") << QJsonValue(123456);
    QTest::newRow("large whole number") << QJsonValue(double(1e15));
    QTest::newRow("fraction") << QJsonValue(0.1);
    QTest::newRow("negative") << QJsonValue(-42);
    QTest::newRow("true") << QJsonValue(true);
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("array of objects") << QJsonValue(positions());
    QTest::newRow("object") << QJsonValue(objectOf(QStringLiteral("k\"ey"), QStringLiteral("v")));
}

void tst_CompactJsonWriter::sameBytesAsQt()
{
    QFETCH(QJsonValue, value);

    const QJsonObject alone = objectOf(QStringLiteral("value"), value);
    QCOMPARE(CompactJsonWriter::bytesOf(alone), qtBytesOf(alone));

    // Sorted by key, the value now stands after amount and rq_uid and before the Cyrillic key,
    // which brings separators and a key outside ASCII into the comparison.
    QJsonObject among = alone;
    among.insert(QStringLiteral("amount"), 1000);
    among.insert(QStringLiteral("rq_uid"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    among.insert(QStringLiteral("ключ"), value);
    QCOMPARE(CompactJsonWriter::bytesOf(among), qtBytesOf(among));
    QCOMPARE(CompactJsonWriter::bytesOf(QJsonObject()), qtBytesOf(QJsonObject()));
}

void tst_CompactJsonWriter::membersInTurn()
{
    const QString odd = QStringLiteral("x\"\n\\Ж");
    QJsonObject expected;
    expected.insert(QStringLiteral("auth_code"), odd);
    expected.insert(QStringLiteral("order_id"), QStringLiteral("ord-1"));
    expected.insert(QStringLiteral("sum"), 5);

    // The members are added in alphabetical order on purpose: the expected object is sorted by
    // key, so adding sum before order_id would make the bytes differ.
    const QByteArray written = CompactJsonWriter()
                                   .add(QLatin1String("auth_code"), odd)
                                   .add(QLatin1String("order_id"), QStringLiteral("ord-1"))
                                   .add(QStringLiteral("sum"), QJsonValue(5))
                                   .bytes();

    QCOMPARE(written, qtBytesOf(expected));
}

QTEST_GUILESS_MAIN(tst_CompactJsonWriter)
#include "tst_compactjsonwriter.moc"
