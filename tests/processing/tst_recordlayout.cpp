/*
 * Verifies that the two payment records and tr::Tr lay out their members as the mirror structs do.
 * Size and alignment are compared at compile time; positions are checked at run time by setting a
 * field through its setter and reading raw memory at the mirror's offset. addField() turns a
 * setter, an offset and a test value into a data row holding a probe, which requestField() or
 * answerField() then calls. messageLayout() inspects a tr::Tr directly, without probes.
 */
#include "processing/paymentprocessinganswer.h"
#include "processing/paymentprocessingrequest.h"

#include "tr.h"

#include <QDateTime>
#include <QMap>
#include <QTest>
#include <QVariant>

#include <cstddef>
#include <functional>

// The mirrors hold members that are not standard layout, so the language leaves their offsets to the
// compiler: the same compiler that lays out the host's view, which is the point.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

/*
 * The records and tr::Tr cross the plugin boundary as raw memory: the host
 * reads each field where its own declaration puts it. These mirrors are that
 * declaration, field by field in the host's order; a field that moves, even
 * one swapped with another of the same type, is read as garbage by the host.
 */
namespace {

// Member order and types both count, because padding depends on them: on a 64-bit build the three
// leading ints fill 12 bytes and merchantId starts at 16. Sorting or regrouping members here
// changes what the tests demand.
struct HostRequest
{
    int requestType;
    int amount;
    int sourceAmount;
    QString merchantId;
    QString authorizationCode;
    QString rrn;
    QString cardNumber;
    QString hash;
    bool isPartOfPayment;
    QString cashCode;
    int shiftNumber;
    int checkNumber;
    QDateTime dateTime;
    QMap<QString, QVariant> additionalData;
    int printWidth;
    int paymentMethod;
    int valutCode;
    QString documentId;
};

struct HostAnswer
{
    int code;
    // Held by value, so its whole size moves what follows: with 8-byte pointers it takes 40 bytes
    // from offset 8, and status starts at 48.
    tr::Tr message;
    PaymentProcessingAnswer::Status status;
    QStringList printImages;
    int terminalNumber;
    QString cardType;
    QString cardNumber;
    QString authorizationCode;
    QString rrn;
    double sum;
    QString posName;
    double balance;
    QString discCardNumber;
    QStringList loyaltyCards;
    QString hashedCardNumber;
    CardMark cardMark;
    QString qrCode;
    EPaymentMethod paymentMethod;
    QMap<QString, QVariant> additionalInfo;
    QString terminalId;
    QString additionalData;
};

// The virtual table pointer, then the key, the Russian text, a third text and the nested messages.
struct HostTr
{
    // Spelled out as a plain member because this struct has no virtual functions of its own; in
    // tr::Tr the compiler adds that pointer itself.
    const void *virtualTable;
    QString key;
    QString ru;
    QString third;
    QVector<tr::Tr> nested;
};

// Equal sizes catch a field added or removed unless padding absorbs it, but not a swap such as rrn
// with hash; the probes below cover that.
static_assert(sizeof(PaymentProcessingRequest) == sizeof(HostRequest), "the request's size differs from the host's");
static_assert(alignof(PaymentProcessingRequest) == alignof(HostRequest), "the request's alignment differs");
static_assert(sizeof(PaymentProcessingAnswer) == sizeof(HostAnswer), "the answer's size differs from the host's");
static_assert(alignof(PaymentProcessingAnswer) == alignof(HostAnswer), "the answer's alignment differs");
static_assert(sizeof(tr::Tr) == sizeof(HostTr), "tr::Tr's size differs from what its destructor assumes");
static_assert(alignof(tr::Tr) == alignof(HostTr), "tr::Tr's alignment differs");
// That is 40 bytes with 8-byte pointers. A Qt whose QString or QVector is wider than one pointer
// stops the build here.
static_assert(sizeof(HostTr) == 5 * sizeof(void *), "a virtual table pointer and four implicitly shared members");

// Sets one field through its accessor and tells whether the host would read it at the given offset.
using FieldProbe = std::function<bool(std::size_t offset)>;

// The offset counts bytes, hence the step through const char *. The result refers into the record
// and lasts only as long as the record does. Value must be the type that really lives there:
// reading an int as a QString is undefined and may crash instead of failing the row.
template <typename Value>
const Value &fieldAt(const void *record, std::size_t offset)
{
    return *reinterpret_cast<const Value *>(static_cast<const char *>(record) + offset);
}

// Value is deduced from the test value and Argument from the setter, so a setter may take its
// parameter by value or by reference. The setter and the value are captured by copy, since the
// probe runs later, when the caller's temporaries are gone.
template <typename Record, typename Value, typename Argument>
void addField(const char *name, std::size_t offset, void (Record::*set)(Argument), const Value &value)
{
    const FieldProbe probe = [set, value](std::size_t at) {
        // A new record for each call leaves the other fields at their defaults. The test value
        // must differ from the field's own default, or a setter writing elsewhere could go
        // unnoticed.
        Record record;
        (record.*set)(value);
        return fieldAt<Value>(&record, at) == value;
    };
    QTest::newRow(name) << offset << probe;
}

QMap<QString, QVariant> mapNamed(const QString &name)
{
    return QMap<QString, QVariant>{{name, QVariant(1)}};
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, and ahead of
// addColumns(), which uses the registration.
Q_DECLARE_METATYPE(FieldProbe)

class tst_RecordLayout : public QObject
{
    Q_OBJECT

private slots:
    void requestField_data();
    void requestField();
    void answerField_data();
    void answerField();
    void messageLayout();

private:
    // Kept out of the slots section, where Qt Test would run it as a test.
    void addColumns();
};

void tst_RecordLayout::addColumns()
{
    QTest::addColumn<std::size_t>("offset");
    QTest::addColumn<FieldProbe>("probe");
}

void tst_RecordLayout::requestField_data()
{
    // The columns must exist before addField() creates the first row.
    addColumns();
    using R = PaymentProcessingRequest;
    // Each field gets a value no other field of its type gets, so that two swapped fields are told apart.
    addField("requestType", offsetof(HostRequest, requestType), &R::setRequestType, 101);
    // If amount and sourceAmount were swapped in the record, the setter would write 102 one int
    // further on, the probe would read the default 0 at this offset, and the row would fail.
    addField("amount", offsetof(HostRequest, amount), &R::setAmount, 102);
    addField("sourceAmount", offsetof(HostRequest, sourceAmount), &R::setSourceAmount, 103);
    addField("merchantId", offsetof(HostRequest, merchantId), &R::setMerchantId, QStringLiteral("merchantId"));
    addField("authorizationCode", offsetof(HostRequest, authorizationCode), &R::setAuthorizationCode,
             QStringLiteral("authorizationCode"));
    addField("rrn", offsetof(HostRequest, rrn), &R::setRrn, QStringLiteral("rrn"));
    addField("cardNumber", offsetof(HostRequest, cardNumber), &R::setCardNumber, QStringLiteral("cardNumber"));
    addField("hash", offsetof(HostRequest, hash), &R::setHash, QStringLiteral("hash"));
    addField("isPartOfPayment", offsetof(HostRequest, isPartOfPayment), &R::setIsPartOfPayment, true);
    addField("cashCode", offsetof(HostRequest, cashCode), &R::setCashCode, QStringLiteral("cashCode"));
    addField("shiftNumber", offsetof(HostRequest, shiftNumber), &R::setShiftNumber, 104);
    addField("checkNumber", offsetof(HostRequest, checkNumber), &R::setCheckNumber, 105);
    addField("dateTime", offsetof(HostRequest, dateTime), &R::setDateTime,
             QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
    addField("additionalData", offsetof(HostRequest, additionalData), &R::setAdditionalData,
             mapNamed(QStringLiteral("additionalData")));
    addField("printWidth", offsetof(HostRequest, printWidth), &R::setPrintWidth, 106);
    addField("paymentMethod", offsetof(HostRequest, paymentMethod), &R::setPaymentMethod, 107);
    addField("valutCode", offsetof(HostRequest, valutCode), &R::setValutCode, 108);
    addField("documentId", offsetof(HostRequest, documentId), &R::setDocumentId, QStringLiteral("documentId"));
}

void tst_RecordLayout::requestField()
{
    QFETCH(std::size_t, offset);
    QFETCH(FieldProbe, probe);

    // The row is named after the field, so a failure points at the member that moved.
    QVERIFY(probe(offset));
}

void tst_RecordLayout::answerField_data()
{
    addColumns();
    using A = PaymentProcessingAnswer;
    addField("code", offsetof(HostAnswer, code), &A::setCode, 201);
    addField("message", offsetof(HostAnswer, message), &A::setMessage,
             tr::Tr(QStringLiteral("layoutKey"), QStringLiteral("Текст")));
    // The default status is Error (1), so reading NetworkError (7) back shows that the setter
    // reached this place.
    addField("status", offsetof(HostAnswer, status), &A::setStatus, PaymentProcessingAnswer::NetworkError);
    addField("printImages", offsetof(HostAnswer, printImages), &A::setPrintImages,
             QStringList{QStringLiteral("printImages")});
    addField("terminalNumber", offsetof(HostAnswer, terminalNumber), &A::setTerminalNumber, 202);
    addField("cardType", offsetof(HostAnswer, cardType), &A::setCardType, QStringLiteral("cardType"));
    addField("cardNumber", offsetof(HostAnswer, cardNumber), &A::setCardNumber, QStringLiteral("cardNumber"));
    addField("authorizationCode", offsetof(HostAnswer, authorizationCode), &A::setAuthorizationCode,
             QStringLiteral("authorizationCode"));
    addField("rrn", offsetof(HostAnswer, rrn), &A::setRRN, QStringLiteral("rrn"));
    addField("sum", offsetof(HostAnswer, sum), &A::setSum, 203.5);
    addField("posName", offsetof(HostAnswer, posName), &A::setPosName, QStringLiteral("posName"));
    addField("balance", offsetof(HostAnswer, balance), &A::setBalance, 204.5);
    addField("discCardNumber", offsetof(HostAnswer, discCardNumber), &A::setDiscCardNumber,
             QStringLiteral("discCardNumber"));
    addField("loyaltyCards", offsetof(HostAnswer, loyaltyCards), &A::setLoyaltyCards,
             QStringList{QStringLiteral("loyaltyCards")});
    addField("hashedCardNumber", offsetof(HostAnswer, hashedCardNumber), &A::setHashedCardNumber,
             QStringLiteral("hashedCardNumber"));
    addField("cardMark", offsetof(HostAnswer, cardMark), &A::setCardMark, CardMark(205));
    addField("qrCode", offsetof(HostAnswer, qrCode), &A::setQrCode, QStringLiteral("qrCode"));
    addField("paymentMethod", offsetof(HostAnswer, paymentMethod), &A::setPaymentMethod, CertificatePayment);
    addField("additionalInfo", offsetof(HostAnswer, additionalInfo), &A::setAdditionalInfo,
             mapNamed(QStringLiteral("additionalInfo")));
    addField("terminalId", offsetof(HostAnswer, terminalId), &A::setTerminalId, QStringLiteral("terminalId"));
    addField("additionalData", offsetof(HostAnswer, additionalData), &A::setAdditionalData,
             QStringLiteral("additionalData"));
}

void tst_RecordLayout::answerField()
{
    QFETCH(std::size_t, offset);
    QFETCH(FieldProbe, probe);

    QVERIFY(probe(offset));
}

// The plugin's destructor of tr::Tr releases exactly these members at exactly these places.
void tst_RecordLayout::messageLayout()
{
    tr::Tr message(QStringLiteral("layoutKey"), QStringLiteral("Текст"));
    message.append(tr::Tr(QStringLiteral("nestedKey"), QStringLiteral("Вложенный")));

    // Only presence can be checked: the pointer's value is up to the compiler.
    QVERIFY(fieldAt<const void *>(&message, offsetof(HostTr, virtualTable)));
    QCOMPARE(fieldAt<QString>(&message, offsetof(HostTr, key)), QStringLiteral("layoutKey"));
    QCOMPARE(fieldAt<QString>(&message, offsetof(HostTr, ru)), QStringLiteral("Текст"));
    // The two-argument constructor leaves this text empty.
    QVERIFY(fieldAt<QString>(&message, offsetof(HostTr, third)).isEmpty());
    const QVector<tr::Tr> &nested = fieldAt<QVector<tr::Tr>>(&message, offsetof(HostTr, nested));
    // A failed QCOMPARE returns from the test, so first() is not called on an empty vector.
    QCOMPARE(nested.size(), 1);
    QCOMPARE(nested.first().ru(), QStringLiteral("Вложенный"));
}

QTEST_GUILESS_MAIN(tst_RecordLayout)

#include "tst_recordlayout.moc"
