/*
 * Fuzzes the queue's storage of descriptors. Each input is used three times:
 *
 * - decoded into a processing name, a text and a descriptor of nested maps and
 *   lists of the kinds a payment system queues, enqueued, read back and compared
 *   type by type with what went in;
 * - the bytes left after decoding damage the stored descriptor (flipped bits,
 *   a cut), which may then fail to read but not crash, and must read when they
 *   damaged nothing;
 * - the whole input taken as the stored bytes of the descriptor, as a damaged
 *   database would hold them, and read back, which may fail but not crash.
 */

#include "dbqueuebroker.h"
#include "failingallocations.h"
#include "fuzzfinding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const int MaximumDepth = 6;
const int MaximumEntries = 16;
// Delivered messages stay in the table; a fresh database now and then keeps reading fast.
const int InputsPerDatabase = 256;

// Hands out the input's bytes front to back; past the end everything reads as zero.
class InputReader
{
public:
    InputReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_position >= m_size; }
    quint8 byte() { return m_position < m_size ? m_data[m_position++] : 0; }

    QByteArray bytes()
    {
        const size_t length = std::min<size_t>(byte(), m_size - m_position);
        const QByteArray result(reinterpret_cast<const char *>(m_data + m_position), int(length));
        m_position += length;
        return result;
    }

    template <typename T>
    T number()
    {
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char &part : raw)
            part = byte();
        T value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }

private:
    const uint8_t *const m_data;
    const size_t m_size;
    size_t m_position = 0;
};

QVariant decodeValue(InputReader &input, int depth);

QVariantMap decodeMap(InputReader &input, int depth)
{
    QVariantMap map;
    const int entries = depth < MaximumDepth ? input.byte() % MaximumEntries : 0;
    for (int i = 0; i < entries; ++i) {
        const QString key = QString::fromUtf8(input.bytes());
        map.insert(key, decodeValue(input, depth + 1));
    }
    return map;
}

QVariantList decodeList(InputReader &input, int depth)
{
    QVariantList list;
    const int entries = depth < MaximumDepth ? input.byte() % MaximumEntries : 0;
    for (int i = 0; i < entries; ++i)
        list.append(decodeValue(input, depth + 1));
    return list;
}

QVariant decodeValue(InputReader &input, int depth)
{
    switch (input.byte() % 14) {
    case 0:
        return QString::fromUtf8(input.bytes());
    case 1:
        return input.bytes();
    case 2: {
        // The stream keeps a URL as its encoded text, which an invalid URL does not have.
        const QUrl url(QString::fromUtf8(input.bytes()));
        return url.isValid() ? url : QUrl();
    }
    case 3:
        return input.number<uint>();
    case 4:
        return input.number<int>();
    case 5:
        return input.number<qlonglong>();
    case 6:
        return input.number<qulonglong>();
    case 7:
        return input.number<double>();
    case 8:
        return bool(input.byte() & 1);
    case 9:
        return QDateTime::fromMSecsSinceEpoch(input.number<qint64>(), Qt::UTC);
    case 10:
        return decodeMap(input, depth);
    case 11:
        return decodeList(input, depth);
    case 12: {
        QStringList list;
        for (const QVariant &entry : decodeList(input, depth))
            list.append(entry.toString());
        return list;
    }
    default:
        return QVariant();
    }
}

// Like QVariant's ==, but the types must match too, down through maps and lists;
// numbers compare bit for bit, so that a NaN equals itself, and URLs by their
// encoded text, which is what the stream keeps of them and what a sender sends
// ("a#b#c" comes back as the same URL spelt "a#b%23c").
bool sameVariant(const QVariant &left, const QVariant &right)
{
    if (left.userType() != right.userType())
        return false;
    switch (left.userType()) {
    case QMetaType::QVariantMap: {
        const QVariantMap leftMap = left.toMap();
        const QVariantMap rightMap = right.toMap();
        if (leftMap.keys() != rightMap.keys())
            return false;
        for (auto entry = leftMap.cbegin(); entry != leftMap.cend(); ++entry) {
            if (!sameVariant(entry.value(), rightMap.value(entry.key())))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList leftList = left.toList();
        const QVariantList rightList = right.toList();
        if (leftList.size() != rightList.size())
            return false;
        for (int i = 0; i < leftList.size(); ++i) {
            if (!sameVariant(leftList.at(i), rightList.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::Double: {
        const double leftValue = left.toDouble();
        const double rightValue = right.toDouble();
        return std::memcmp(&leftValue, &rightValue, sizeof leftValue) == 0;
    }
    case QMetaType::QUrl:
        return left.toUrl().toEncoded() == right.toUrl().toEncoded();
    default:
        return left == right;
    }
}

// One database of the current run, in a folder of its own.
struct Store
{
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("queue.sqlite"));
    DBQueueBroker broker{path};
    QString connectionName = QStringLiteral("fuzz-raw-") + folder.path();
    int inputs = 0;

    Store()
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        raw.setDatabaseName(path);
        raw.open();
    }
    ~Store() { QSqlDatabase::removeDatabase(connectionName); }

    QByteArray storedDescriptor(qint64 id) const
    {
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        query.prepare(QStringLiteral("SELECT descriptor FROM messages WHERE id = ?"));
        query.addBindValue(id);
        return query.exec() && query.next() ? query.value(0).toByteArray() : QByteArray();
    }

    // Writes the descriptor bytes beside the broker, as damage would.
    bool overwriteDescriptor(qint64 id, const QByteArray &blob) const
    {
        QSqlQuery query(QSqlDatabase::database(connectionName, false));
        query.prepare(QStringLiteral("UPDATE messages SET descriptor = ? WHERE id = ?"));
        query.addBindValue(blob);
        query.addBindValue(id);
        return query.exec();
    }
};

std::unique_ptr<Store> store;

// Queues the decoded message and gives its id once it has read back unchanged.
qint64 checkRoundTrip(InputReader &input)
{
    const QString processing = QString::fromUtf8(input.bytes());
    const QString text = QString::fromUtf8(input.bytes());
    const QVariantMap descriptor = decodeMap(input, 0);

    if (!store->broker.enqueueMessage(processing, descriptor, text))
        fail("a descriptor of storable values was refused");
    const QList<QueuedMessage> pending = store->broker.getPendingMessages();
    if (pending.size() != 1)
        fail("the queue does not hold exactly the one pending message");
    const QueuedMessage &stored = pending.first();
    if (stored.processing != processing || stored.text != text)
        fail("the processing name or the text changed in the queue");
    if (!sameVariant(stored.descriptor, descriptor)) {
        qWarning() << "queued:" << descriptor;
        qWarning() << "stored:" << stored.descriptor;
        fail("the descriptor changed in the queue");
    }
    return stored.id;
}

// Flips bits or cuts the blob where the rest of the input says; false when nothing changed.
bool damage(InputReader &input, QByteArray &blob)
{
    const QByteArray original = blob;
    while (!input.atEnd() && !blob.isEmpty()) {
        const int position = input.number<quint16>() % blob.size();
        const quint8 change = input.byte();
        if (change == 0)
            blob.truncate(position);
        else
            blob[position] = char(blob.at(position) ^ change);
    }
    return blob != original;
}

// Stores the blob as the message's descriptor and tells whether the broker could read it.
bool readsDamagedDescriptor(qint64 id, const QByteArray &blob)
{
    if (!store->overwriteDescriptor(id, blob))
        fail("cannot write the damaged descriptor");
    QueuedMessage message;
    const bool read = store->broker.getMessage(id, message);
    if (store->broker.getPendingMessages().size() != (read ? 1 : 0))
        fail("the pending list and the message disagree about the damaged descriptor");
    return read;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Every damaged descriptor is logged; the lines would drown libFuzzer's own.
    if (!qEnvironmentVariableIsSet("KESTRO_LOG_FILE"))
        qputenv("KESTRO_LOG_FILE", "/dev/null");
    static QCoreApplication application(*argc, *argv);
    store.reset(new Store);
    // Registered after Qt Sql's own state exists, so that the broker's connection
    // closes at exit while that state is still there.
    std::atexit([] { store.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (++store->inputs > InputsPerDatabase) {
        store.reset();
        store.reset(new Store);
    }
    InputReader input(data, size);
    const qint64 id = checkRoundTrip(input);

    QByteArray blob = store->storedDescriptor(id);
    const bool damaged = damage(input, blob);
    if (!readsDamagedDescriptor(id, blob) && !damaged)
        fail("an undamaged descriptor does not read back");
    readsDamagedDescriptor(id, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    if (!store->broker.markDelivered(id))
        fail("cannot mark the message delivered");
    return 0;
}
