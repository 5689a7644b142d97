/*
 * Checks how one JSON object, a status reply or an entry of a registry, becomes a BankOrder. A row
 * of read_data() picks one of the two readers, gives it a reply and names the outcome; read()
 * parses the reply, calls the reader and compares the identifier, state, operation amounts,
 * refundable rest and payment reference. Both readers return the same type, so their rows share
 * one set of columns and one test body.
 */
#include "bank/bankorder.h"

#include <QtTest>

#include <functional>

/*
 * Orders as the bank's replies hold them, an odd or hostile bank included: a
 * member that is missing or of another type reads as absent, amounts are
 * whole kopecks or nothing, and the payment reference names the payment.
 */
class tst_BankOrder : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

using Reader = std::function<BankOrder(const QJsonObject &)>;
// Needed for the reader to be a column of the data table.
Q_DECLARE_METATYPE(Reader)

namespace {

// Stands for an empty optional in the columns. Zero could not, since it is a real result:
// everything has been returned. A negative sum is itself read as absent, so -1 is free.
constexpr qint64 absent = -1;

qint64 shown(const std::optional<qint64> &kopecks)
{
    return kopecks.value_or(absent);
}

} // namespace

void tst_BankOrder::read_data()
{
    // Qt Test checks the type of each value streamed into a row, so the refundable column needs
    // qint64(1500), where a plain 1500 would be an int.
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("orderId");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<qint64>>("operationAmounts");
    QTest::addColumn<qint64>("refundable");
    QTest::addColumn<QString>("reference");

    const Reader status = &BankOrder::fromStatusReply;
    const Reader registry = &BankOrder::fromRegistryEntry;
    // read() compares the reference as text, so the order of the keys matters: it is alphabetical,
    // the order in which QJsonObject keeps them.
    const QString reference = QStringLiteral(R"({"auth_code":"111111","operation_id":"p1","order_id":"o1","rrn":"222222222222"})");

    QTest::newRow("status: paid")
        << status
        << QByteArray(R"({"order_id":"o1","order_state":"PAID","order_operation_params":[
               {"operation_id":"p1","operation_type":"PAY","operation_sum":1500,"auth_code":"111111","rrn":"222222222222"}]})")
        << "o1" << "PAID" << QList<qint64>{1500} << qint64(1500) << reference;
    // 1500 less the 500 returned leaves 1000. The reference takes its codes from the PAY operation
    // p1, not from the later refund.
    QTest::newRow("status: part returned, payment named")
        << status
        << QByteArray(R"({"order_id":"o1","order_state":"REFUNDED","order_operation_params":[
               {"operation_id":"p1","operation_type":"PAY","operation_sum":1500,"auth_code":"111111","rrn":"222222222222"},
               {"operation_id":"r1","operation_type":"REFUND","operation_sum":500,"auth_code":"3","rrn":"4"}]})")
        << "o1" << "REFUNDED" << QList<qint64>{1500, 500} << qint64(1000) << reference;
    QTest::newRow("status: reversed elsewhere")
        << status
        << QByteArray(R"({"order_id":"o1","order_state":"REVERSED","order_operation_params":[
               {"operation_id":"p1","operation_type":"PAY","operation_sum":1500,"auth_code":"111111","rrn":"222222222222"},
               {"operation_id":"v1","operation_type":"REVERSE","operation_sum":1500,"auth_code":"000000","rrn":"5"}]})")
        << "o1" << "REVERSED" << QList<qint64>{1500, 1500} << qint64(0) << reference;
    // The reversal names no amount, yet the rest is 0 and not unknown: a reversal cancels whatever
    // is left of the payment. Its type in lower case is recognised too.
    QTest::newRow("status: a reversal after a part refund leaves nothing")
        << status
        << QByteArray(R"({"order_id":"o1","order_operation_params":[
               {"operation_id":"p1","operation_type":"PAY","operation_sum":1500,"auth_code":"111111","rrn":"222222222222"},
               {"operation_id":"r1","operation_type":"REFUND","operation_sum":500},
               {"operation_id":"v1","operation_type":"reverse","auth_code":"000000"}]})")
        << "o1" << "" << QList<qint64>{1500, 500, absent} << qint64(0) << reference;
    // A response code other than zeros marks an operation as failed, as the text "05" or as the
    // number 51. Both returns keep their place in the list of amounts, but neither lowers the
    // 1500.
    QTest::newRow("status: a failed return gives nothing back")
        << status
        << QByteArray(R"({"order_id":"o1","order_operation_params":[
               {"operation_id":"p1","operation_type":"PAY","operation_sum":1500,"auth_code":"111111","rrn":"222222222222"},
               {"operation_id":"r1","operation_type":"REFUND","operation_sum":500,"response_code":"05"},
               {"operation_id":"v1","operation_type":"REVERSE","operation_sum":1500,"response_code":51}]})")
        << "o1" << "" << QList<qint64>{1500, 500, 1500} << qint64(1500) << reference;
    // Where order_state is missing, order_status gives the state, turned to upper case. Without a
    // payment the refundable rest is unknown, not zero.
    QTest::newRow("status: order_status, lower case")
        << status << QByteArray(R"({"order_id":"o1","order_status":"reversed"})")
        << "o1" << "REVERSED" << QList<qint64>{} << absent << "";
    QTest::newRow("status: sums as digit texts")
        << status
        << QByteArray(R"({"order_id":"o1","order_state":"PAID","order_operation_params":[
               {"operation_id":"p1","operation_type":"pay","operation_sum":"1500","auth_code":"111111","rrn":"222222222222"}]})")
        << "o1" << "PAID" << QList<qint64>{1500} << qint64(1500) << reference;
    // A fraction, an exponent in a text, a number far beyond 64 bits, a boolean, a minus sign and
    // a leading space each make the amount absent. The operations themselves stay in the list, and
    // with the payment's sum unknown so is the rest.
    QTest::newRow("status: sums that are no kopecks")
        << status
        << QByteArray(R"({"order_id":"o1","order_operation_params":[
               {"operation_type":"PAY","operation_sum":15.5},{"operation_type":"REFUND","operation_sum":"1e3"},
               {"operation_type":"REFUND","operation_sum":1e300},{"operation_type":"REFUND","operation_sum":true},
               {"operation_type":"REFUND","operation_sum":"-5"},{"operation_type":"REFUND","operation_sum":" 5"}]})")
        << "o1" << "" << QList<qint64>{absent, absent, absent, absent, absent, absent} << absent << "";
    // Unlike a reversal, a refund without an amount leaves the rest unknown, since it may have
    // been a part. The reference needs only the ids here: the missing codes go in as empty texts.
    QTest::newRow("status: a return of unknown amount leaves the rest unknown")
        << status
        << QByteArray(R"({"order_id":"o1","order_operation_params":[
               {"operation_id":"p1","operation_type":"PAY","operation_sum":1500},{"operation_type":"REFUND"}]})")
        << "o1" << "" << QList<qint64>{1500, absent} << absent
        << R"({"auth_code":"","operation_id":"p1","order_id":"o1","rrn":""})";
    // A text in place of the list costs only the operations; the identifier and the state are
    // still read.
    QTest::newRow("status: operations not a list")
        << status << QByteArray(R"({"order_id":"o1","order_state":"PAID","order_operation_params":"none"})")
        << "o1" << "PAID" << QList<qint64>{} << absent << "";
    // The number, the null and the text are dropped without a trace, so the list has one amount
    // and not four. A refund with no payment beside it leaves the rest unknown.
    QTest::newRow("status: elements that are no objects skipped")
        << status
        << QByteArray(R"({"order_id":"o1","order_operation_params":[7,null,"x",{"operation_type":"REFUND","operation_sum":5}]})")
        << "o1" << "" << QList<qint64>{5} << absent << "";
    // Numbers become their plain digits, and 222222222222 has to come through whole although it
    // does not fit in 32 bits.
    QTest::newRow("status: identifiers as numbers")
        << status
        << QByteArray(R"({"order_id":12345,"order_state":"PAID","order_operation_params":[
               {"operation_id":9,"operation_type":"PAY","operation_sum":100,"auth_code":111111,"rrn":222222222222}]})")
        << "12345" << "PAID" << QList<qint64>{100} << qint64(100)
        << R"({"auth_code":"111111","operation_id":"9","order_id":"12345","rrn":"222222222222"})";
    // The rest is known from the amount alone, but without an operation id the reference is empty
    // and not partly filled.
    QTest::newRow("status: a payment without an id gives no reference")
        << status
        << QByteArray(R"({"order_id":"o1","order_operation_params":[{"operation_type":"PAY","operation_sum":100}]})")
        << "o1" << "" << QList<qint64>{100} << qint64(100) << "";
    QTest::newRow("status: nothing")
        << status << QByteArray("{}") << "" << "" << QList<qint64>{} << absent << "";

    // The registry spells its members in camel case and wraps the operations in one more object.
    // The reference comes out the same as for a status reply, with its keys in snake case.
    QTest::newRow("registry: paid")
        << registry
        << QByteArray(R"({"orderId":"o1","orderState":"PAID","amount":1500,"orderOperationParams":{"orderOperationParam":[
               {"operationId":"p1","operationType":"PAY","operationSum":1500,"authCode":"111111","rrn":"222222222222"}]}})")
        << "o1" << "PAID" << QList<qint64>{1500} << qint64(1500) << reference;
    // A response code of "00" is a success, so the reversal counts and nothing is left.
    QTest::newRow("registry: reversed")
        << registry
        << QByteArray(R"({"orderId":"o1","orderState":"REVERSED","amount":1500,"orderOperationParams":{"orderOperationParam":[
               {"operationId":"p1","operationType":"PAY","operationSum":1500,"authCode":"111111","rrn":"222222222222"},
               {"operationId":"v1","operationType":"REVERSE","operationSum":1500,"authCode":"000000","responseCode":"00"}]}})")
        << "o1" << "REVERSED" << QList<qint64>{1500, 1500} << qint64(0) << reference;
    // A single operation may come as a bare object in place of a list of one, and is read just the
    // same.
    QTest::newRow("registry: one operation as an object")
        << registry
        << QByteArray(R"({"orderId":"o1","orderState":"PAID","orderOperationParams":{"orderOperationParam":
               {"operationId":"p1","operationType":"PAY","operationSum":1500,"authCode":"111111","rrn":"222222222222"}}})")
        << "o1" << "PAID" << QList<qint64>{1500} << qint64(1500) << reference;
    // The list is also accepted without the wrapping object.
    QTest::newRow("registry: operations as a bare list")
        << registry
        << QByteArray(R"({"orderId":"o1","orderOperationParams":[{"operationType":"PAY","operationSum":7}]})")
        << "o1" << "" << QList<qint64>{7} << qint64(7) << "";
    // The registry reader does not fall back on the status reply's spelling: not even the order's
    // identifier is found.
    QTest::newRow("registry: members of another spelling are absent")
        << registry
        << QByteArray(R"({"order_id":"o1","order_state":"PAID","order_operation_params":[{"operation_sum":1}]})")
        << "" << "" << QList<qint64>{} << absent << "";
    QTest::newRow("registry: list of another kind")
        << registry << QByteArray(R"({"orderId":"o1","orderOperationParams":{"orderOperationParam":"PAY"}})")
        << "o1" << "" << QList<qint64>{} << absent << "";
}

void tst_BankOrder::read()
{
    QFETCH(Reader, reader);
    QFETCH(QByteArray, reply);
    QFETCH(QString, orderId);
    QFETCH(QString, state);
    QFETCH(QList<qint64>, operationAmounts);
    QFETCH(qint64, refundable);
    QFETCH(QString, reference);

    QJsonParseError error;
    // A slip in a row's JSON would otherwise give an empty object, and a row that expects absent
    // values could pass for the wrong reason.
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    QVERIFY2(document.isObject(), qPrintable(error.errorString()));
    const BankOrder order = reader(document.object());
    QCOMPARE(order.orderId, orderId);
    QCOMPARE(order.state, state);
    // Each operation adds one entry, a missing amount included, so the comparison also catches an
    // operation that was dropped or read twice.
    QList<qint64> amounts;
    for (const BankOrder::Operation &operation : order.operations)
        amounts.append(shown(operation.amount));
    QCOMPARE(amounts, operationAmounts);
    QCOMPARE(shown(order.refundable()), refundable);
    QCOMPARE(order.paymentReference(), reference);
}

QTEST_APPLESS_MAIN(tst_BankOrder)

#include "tst_bankorder.moc"
