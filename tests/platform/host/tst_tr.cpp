/*
 * Pins down the value behaviour of tr::Tr, a message made of a key, a text and nested messages.
 * Data-driven tests compare messages built from equal and from different pairs, and the others
 * cover the default message, nesting and deletion through a base pointer. A message counts as
 * empty only while key, text and nested list are all empty, and equality takes in all three.
 */
#include "tr.h"

#include <QTest>

#include <memory>

// Lets QTest keep a tr::Tr in a data column and QFETCH read it back.
Q_DECLARE_METATYPE(tr::Tr)

class tst_Tr : public QObject
{
    Q_OBJECT

private slots:
    void fromPair_data();
    void fromPair();
    void differentPairs_data();
    void differentPairs();
    void defaultIsEmpty();
    void nestedMessages();
    void destroyedThroughBase();
};

void tst_Tr::fromPair_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ru");

    QTest::newRow("cyrillic") << QStringLiteral("platiQrUndefinedError") << QStringLiteral("Неизвестная ошибка");
    QTest::newRow("with argument") << QStringLiteral("undefined") << QStringLiteral("Ошибка %1: «нет данных»");
    // One missing half does not make a message empty: this row and the next must still pass the
    // !isEmpty() check.
    QTest::newRow("empty text") << QStringLiteral("requestIncorrectAnswer") << QString();
    QTest::newRow("empty key") << QString() << QStringLiteral("Текст");
}

void tst_Tr::fromPair()
{
    QFETCH(QString, key);
    QFETCH(QString, ru);

    const tr::Tr message(key, ru);
    const tr::Tr copy(message);
    tr::Tr assigned;
    assigned = message;

    QCOMPARE(message.ru(), ru);
    QCOMPARE(message.key(), key);
    QVERIFY(!message.isEmpty());
    QVERIFY(message == tr::Tr(key, ru));
    QVERIFY(copy == message);
    QVERIFY(assigned == message);
    QCOMPARE(assigned.ru(), ru);
    QVERIFY(message != tr::Tr());
}

void tst_Tr::differentPairs_data()
{
    QTest::addColumn<tr::Tr>("left");
    QTest::addColumn<tr::Tr>("right");

    QTest::newRow("key") << tr::Tr(QStringLiteral("a"), QStringLiteral("Текст"))
                         << tr::Tr(QStringLiteral("b"), QStringLiteral("Текст"));
    QTest::newRow("text") << tr::Tr(QStringLiteral("a"), QStringLiteral("Текст"))
                          << tr::Tr(QStringLiteral("a"), QStringLiteral("текст"));
    // Both sides hold the same two strings, so a comparison that ignored which is key and which is
    // text would call them equal.
    QTest::newRow("key and text swapped") << tr::Tr(QStringLiteral("a"), QStringLiteral("b"))
                                          << tr::Tr(QStringLiteral("b"), QStringLiteral("a"));
}

void tst_Tr::differentPairs()
{
    QFETCH(tr::Tr, left);
    QFETCH(tr::Tr, right);

    QVERIFY(left != right);
    QVERIFY(!(left == right));
}

void tst_Tr::defaultIsEmpty()
{
    const tr::Tr message;

    QVERIFY(message.isEmpty());
    QVERIFY(message.ru().isEmpty());
    QVERIFY(message.key().isEmpty());
    QVERIFY(message == tr::Tr());
    QVERIFY(tr::Tr(message).isEmpty());
}

void tst_Tr::nestedMessages()
{
    const tr::Tr detail(QStringLiteral("undefined"), QStringLiteral("Подробности"));
    // With no key or text of its own, this message becomes non-empty through the nested one alone.
    tr::Tr withDetail;
    withDetail.append(detail);
    tr::Tr main(QStringLiteral("platiQrUndefinedError"), QStringLiteral("Ошибка"));
    // Copied before the append, so its nested list must stay empty; a change leaking from main
    // into the copy would show in the last check.
    const tr::Tr withoutDetail = main;
    main.append(detail);

    QVERIFY(!withDetail.isEmpty());
    QCOMPARE(main.nested(), QVector<tr::Tr>{detail});
    QVERIFY(main != withoutDetail);
    QVERIFY(tr::Tr(main) == main);
    QVERIFY(withoutDetail.nested().isEmpty());
}

void tst_Tr::destroyedThroughBase()
{
    // Through a Tr pointer the derived part must be destroyed too; the leak
    // checker of the sanitizer build reports its text otherwise.
    struct Derived : tr::Tr
    {
        Derived() : tr::Tr(QStringLiteral("k"), QStringLiteral("т")) {}
        QString extra = QStringLiteral("a text long enough to live on the heap");
    };
    std::unique_ptr<tr::Tr> message = std::make_unique<Derived>();

    QCOMPARE(message->ru(), QStringLiteral("т"));
    // The pointer's deleter works on tr::Tr, so this deletes a Derived through its base, which C++
    // defines only for a virtual destructor.
    message.reset();
}

QTEST_GUILESS_MAIN(tst_Tr)

#include "tst_tr.moc"
