/*
 * Loads the built plugin file and checks it from outside: its metadata bytes, the root object and
 * its casts, the embedded picture, and the calls a host makes through its own declaration of the
 * slots. Two handles open the same file: QPluginLoader gives the metadata and the root, QLibrary
 * resolves exported symbols. Qt Test runs the slots in the order they are declared, and the first
 * relies on it, as it needs the plugin still unloaded. Slots that need an unconfigured root delete
 * the current one and ask the loader for another.
 */
#include "hostinterfaceslots.h"

#include "configroot.h"
#include "platiqr/dodavav3.h"
#include "processing/abstractpaymentprocessing.h"

#include <log4qt/logger.h>

#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QResource>
#include <QtTest>

#include <elf.h>

#include <cstring>

namespace {

const QString pluginFile = QStringLiteral(DEDURUR_PLUGIN_FILE);
const QString imagePath = QStringLiteral(":/platiqr/platiqr.png");

// The block a Qt 5.12 loader reads: layout header, then the CBOR map of IID and class name.
const QByteArray expectedMetaData = QByteArrayLiteral(
    "QTMETADATA !"
    "\x00\x05\x0c\x00"
    "\xbf"
    "\x02\x67" "DeduRur"
    "\x03\x67" "DeduRur"
    "\xff");

// The contents of the named section of a 64-bit ELF file, read from the file itself.
QByteArray elfSection(const QString &path, const char *name)
{
    // An empty array stands for each failure: unreadable file, not ELF, wrong class, no such
    // section. The caller compares with a 36-byte block, so a failure shows up as a mismatch.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray image = file.readAll();
    // Hands out pointers into image, not copies, so the section has to be copied into a QByteArray
    // of its own before image goes away.
    const auto at = [&image](quint64 offset, quint64 size) {
        return offset + size <= quint64(image.size()) ? image.constData() + offset : nullptr;
    };

    Elf64_Ehdr header;
    const char *headerBytes = at(0, sizeof header);
    // The class is settled before the header is copied: a 32-bit file lays its header out
    // differently, and the Elf64 fields would hold unrelated bytes.
    if (!headerBytes || std::memcmp(headerBytes, ELFMAG, SELFMAG) != 0 || headerBytes[EI_CLASS] != ELFCLASS64)
        return {};
    std::memcpy(&header, headerBytes, sizeof header);

    const auto sectionHeader = [&](int index, Elf64_Shdr *section) {
        // The file states the distance between section headers in e_shentsize, so that is the
        // step, not the size of the struct.
        const char *bytes = at(header.e_shoff + quint64(index) * header.e_shentsize, sizeof *section);
        if (bytes)
            std::memcpy(section, bytes, sizeof *section);
        return bytes != nullptr;
    };
    // A section's name is an offset into a string table that is itself a section, so that table's
    // header is found before the search.
    Elf64_Shdr names;
    if (!sectionHeader(header.e_shstrndx, &names))
        return {};
    for (int index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr section;
        if (!sectionHeader(index, &section) || section.sh_name >= names.sh_size)
            return {};
        const char *sectionName = at(names.sh_offset + section.sh_name, 1);
        // The limit is the rest of the name table, not the length of name, so the terminator is
        // compared too and a section whose name merely begins with the wanted one does not match.
        if (sectionName && qstrncmp(sectionName, name, int(names.sh_size - section.sh_name)) == 0) {
            const char *bytes = at(section.sh_offset, section.sh_size);
            return bytes ? QByteArray(bytes, int(section.sh_size)) : QByteArray();
        }
    }
    return {};
}

// Reads the processor's settings of a root loaded from the plugin, as a subclass may.
class ProcessorSettings : public DodavAV3
{
public:
    // Naming a member through the subclass satisfies protected access, while the resulting pointer
    // belongs to the class that declares the member. It can therefore be applied to a DodavAV3
    // that is no ProcessorSettings, without casting the object.
    static QString nameOf(const DodavAV3 *processor) { return processor->*(&ProcessorSettings::processingName); }
    static QString terminalIdKeyOf(const DodavAV3 *processor) { return processor->*(&ProcessorSettings::terminalIdKey); }
    static bool sbpModeOf(const DodavAV3 *processor) { return processor->*(&ProcessorSettings::sbpMode); }
    static QString loggerNameOf(const DodavAV3 *processor) { return (processor->*(&ProcessorSettings::logger))->name(); }
};

// Asks the object by class name, so the plugin's own code does the cast. The answer is the address
// of the DodavAV3 part, which differs from root, and null if the name is not recognised; root
// itself must not be null.
const DodavAV3 *processorOf(QObject *root)
{
    return static_cast<const DodavAV3 *>(root->qt_metacast("DodavAV3"));
}

} // namespace

class tst_DeduRur : public QObject
{
    Q_OBJECT

private slots:
    void metaDataIsReadWithoutLoading();
    void metaDataBlock();
    void rootMetaObject();
    void castTable_data();
    void castTable();
    void instanceReturnsTheSameRoot();
    void newRootBeforeInit();
    void newRootAfterDeletingThroughTheInterface();
    void imageResource();
    void resourceFunctionsUnregisterAndRegisterTheImage();
    void hostCallsThroughItsOwnDeclaration();
    void cleanupTestCase();

private:
    QObject *newRoot();
    template <typename Function>
    Function resolve(const char *symbol);

    // Both handles name one file, which is mapped once, so a function resolved through library
    // acts on the same plugin whose root loader returns.
    QPluginLoader loader{pluginFile};
    QLibrary library{pluginFile};
};

// Deletes the current root, or one made just for that if none existed. The loader tracks the root
// with a guarded pointer, so the second call finds it gone and asks the plugin again. Root
// pointers obtained earlier dangle afterwards.
QObject *tst_DeduRur::newRoot()
{
    delete loader.instance();
    return loader.instance();
}

// Loads the plugin if that has not happened yet and gives null for an unknown symbol. Nothing
// checks Function against the real signature; the caller must get it right.
template <typename Function>
Function tst_DeduRur::resolve(const char *symbol)
{
    return reinterpret_cast<Function>(library.resolve(symbol));
}

// Has to stay the first slot: the next one already loads the plugin through library, which
// registers the picture expected to be absent here.
void tst_DeduRur::metaDataIsReadWithoutLoading()
{
    const QJsonObject metaData = loader.metaData();

    QCOMPARE(metaData.value(QStringLiteral("IID")).toString(), QStringLiteral("DeduRur"));
    QCOMPARE(metaData.value(QStringLiteral("className")).toString(), QStringLiteral("DeduRur"));
    QCOMPARE(metaData.value(QStringLiteral("version")).toInt(), 0x050c00);
    QCOMPARE(metaData.value(QStringLiteral("debug")).toBool(), false);
    QVERIFY(metaData.value(QStringLiteral("MetaData")).toObject().isEmpty());
    QVERIFY(!loader.isLoaded());
    // Loading would have registered the picture.
    QVERIFY(!QFile::exists(imagePath));
}

void tst_DeduRur::metaDataBlock()
{
    // Embedded zero bytes do not cut the literal short. The count is 12 for the opening text, 4
    // for the header, 1 to open the map, 9 for each of the two entries and 1 to close it: 36.
    QCOMPARE(expectedMetaData.size(), 36);
    QCOMPARE(elfSection(pluginFile, ".qtmetadata"), expectedMetaData);

    using QueryFunction = const char *(*)();
    const auto query = resolve<QueryFunction>("qt_plugin_query_metadata");
    QVERIFY2(query, qPrintable(library.errorString()));
    // The function returns a bare address without a length, so the expected size decides how much
    // is read.
    QCOMPARE(QByteArray(query(), expectedMetaData.size()), expectedMetaData);
}

void tst_DeduRur::rootMetaObject()
{
    const QObject *root = loader.instance();
    QVERIFY2(root, qPrintable(loader.errorString()));

    const QMetaObject *meta = root->metaObject();
    QCOMPARE(meta->className(), "DeduRur");
    // Comparing addresses works because the plugin and this program share one Qt Core. The equal
    // counts below then mean that the root adds no methods or properties of its own.
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    QCOMPARE(meta->methodCount(), QObject::staticMetaObject.methodCount());
    QCOMPARE(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    QCOMPARE(meta->enumeratorCount(), 0);
    QCOMPARE(meta->classInfoCount(), 0);
    QCOMPARE(root->parent(), nullptr);
}

void tst_DeduRur::castTable_data()
{
    // The answer is a word, not a pointer, because the data function runs before the test has a
    // root to take addresses from.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("answer");

    QTest::newRow("null") << QByteArray() << QStringLiteral("null");
    QTest::newRow("DeduRur") << QByteArray("DeduRur") << QStringLiteral("root");
    QTest::newRow("QObject") << QByteArray("QObject") << QStringLiteral("root");
    QTest::newRow("DodavAV3") << QByteArray("DodavAV3") << QStringLiteral("interface");
    QTest::newRow("interface identifier") << QByteArray("KestroPaymentProcessing/1.0") << QStringLiteral("interface");
    QTest::newRow("wrong case") << QByteArray("dedurur") << QStringLiteral("null");
    QTest::newRow("interface class name") << QByteArray("AbstractPaymentProcessing") << QStringLiteral("null");
    QTest::newRow("client") << QByteArray("Interface") << QStringLiteral("null");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("null");
}

void tst_DeduRur::castTable()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, answer);

    QObject *root = loader.instance();
    QVERIFY2(root, qPrintable(loader.errorString()));
    void *const interface = qobject_cast<AbstractPaymentProcessing *>(root);
    QVERIFY(interface);
    // The interface is a separate base at its own address. If the two were equal, the rows could
    // not tell a cast to the root from a cast to the interface.
    QVERIFY(interface != static_cast<void *>(root));
    const QMap<QString, void *> addresses{{QStringLiteral("null"), nullptr},
                                          {QStringLiteral("root"), root},
                                          {QStringLiteral("interface"), interface}};

    // A null QByteArray still gives a non-null constData(), so the null row passes nullptr
    // explicitly. A word missing from the map also reads as null, so new rows must use one of the
    // three.
    QCOMPARE(root->qt_metacast(name.isNull() ? nullptr : name.constData()), addresses.value(answer));
}

void tst_DeduRur::instanceReturnsTheSameRoot()
{
    using InstanceFunction = QObject *(*)();
    const auto instance = resolve<InstanceFunction>("qt_plugin_instance");
    QVERIFY2(instance, qPrintable(library.errorString()));

    QObject *const first = instance();
    QVERIFY(first);
    QCOMPARE(instance(), first);
    QCOMPARE(loader.instance(), first);
}

void tst_DeduRur::newRootBeforeInit()
{
    const DodavAV3 *processor = processorOf(newRoot());
    QVERIFY(processor);

    QCOMPARE(ProcessorSettings::nameOf(processor), QStringLiteral("dedurur"));
    QCOMPARE(ProcessorSettings::terminalIdKeyOf(processor), QStringLiteral("tid"));
    QCOMPARE(ProcessorSettings::sbpModeOf(processor), true);
    // The logger follows the name only from init on.
    QCOMPARE(ProcessorSettings::loggerNameOf(processor), QStringLiteral("dodavav3"));
}

void tst_DeduRur::newRootAfterDeletingThroughTheInterface()
{
    QPointer<QObject> old = loader.instance();
    QVERIFY(old);

    // Works through the interface's virtual destructor. The guarded pointer turning null shows
    // that the QObject part was destroyed as well.
    delete qobject_cast<AbstractPaymentProcessing *>(old.data());

    QVERIFY(old.isNull());
    QObject *const fresh = loader.instance();
    QVERIFY(fresh);
    AbstractPaymentProcessing *const processing = qobject_cast<AbstractPaymentProcessing *>(fresh);
    QVERIFY(processing);
    QVERIFY(processing->isPaymentEnable(PaymentProcessingRequest::Payment));
    QCOMPARE(processing->getDialogImagePath(), imagePath);
    QCOMPARE(processing->getMessageInfo().size(), 3);
    QCOMPARE(ProcessorSettings::nameOf(processorOf(fresh)), QStringLiteral("dedurur"));
}

void tst_DeduRur::imageResource()
{
    // Loading runs the plugin's static initialisers, and these register the picture; no root
    // object is needed for it.
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));

    const QImage image(imagePath);
    QCOMPARE(image.size(), QSize(202, 249));
    QVERIFY(image.hasAlphaChannel());

    QFile source(QStringLiteral(PLATIQR_PNG_FILE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QResource resource(imagePath);
    // Stored as it is: the bytes in the collection are the PNG file's own.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(resource.data()), int(resource.size())), source.readAll());
}

void tst_DeduRur::resourceFunctionsUnregisterAndRegisterTheImage()
{
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    // C++ names, as the resource compiler declares the two functions.
    using ResourceFunction = int (*)();
    // Mangled names carry the length of the identifier, and the final v means no parameters:
    // qInitResources_dodavav3 has 23 characters, the cleanup name 26. Renaming the collection
    // changes both strings.
    const auto cleanup = resolve<ResourceFunction>("_Z26qCleanupResources_dodavav3v");
    const auto init = resolve<ResourceFunction>("_Z23qInitResources_dodavav3v");
    QVERIFY2(cleanup && init, qPrintable(library.errorString()));

    // Cleanup goes first because loading has already registered the picture; the later init puts
    // it back for the slots that follow.
    QCOMPARE(cleanup(), 1);
    QVERIFY(!QFile::exists(imagePath));
    QVERIFY(QImage(imagePath).isNull());

    QCOMPARE(init(), 1);
    QVERIFY(QFile::exists(imagePath));
    QCOMPARE(QImage(imagePath).size(), QSize(202, 249));
}

// The host reaches the root through its own declaration of the slots, not the
// plugin's class, so these calls are made on a type the object does not have:
// exactly what the vptr check reports and what this test means to do.
__attribute__((no_sanitize("vptr"))) void tst_DeduRur::hostCallsThroughItsOwnDeclaration()
{
    const ConfigRoot configRoot;
    QVERIFY(configRoot.isValid());
    QVERIFY(configRoot.writeProcessingConfig(QStringLiteral("dedurur"),
                                             {{QStringLiteral("url"), QStringLiteral("https://127.0.0.1:9")},
                                              {QStringLiteral("certificatePath"), configRoot.path() + "/absent.p12"},
                                              {QStringLiteral("waitPaymentByQRCodeDuration"), QStringLiteral("90")},
                                              {QStringLiteral("intervalBetweenStatusRequests"), QStringLiteral("3")}}));
    // The configuration is written before this point because init reads it. A new root keeps
    // earlier slots from influencing the values.
    QObject *const root = newRoot();
    QVERIFY(root);
    auto *const host = static_cast<HostInterfaceSlots *>(root->qt_metacast("KestroPaymentProcessing/1.0"));
    QVERIFY(host);

    host->init();

    // An option check holds when all the bits passed are set, so this one call covers 0x4000,
    // 0x1000, 0x0400 and 0x0100.
    QVERIFY(host->checkOption(EPaymentProcessingOption::Option(0x5500)));
    QVERIFY(!host->checkOption(EPaymentProcessingOption::ScanCustomerQrCode));
    // The configured 90 is in seconds and comes back as 90 * 1000 milliseconds, while the status
    // interval is handed on unchanged as 3.
    QCOMPARE(host->getWaitPaymentByQRCodeDuration(), 90000);
    QCOMPARE(host->getWaitPaymentStatusDuration(), 90000);
    QCOMPARE(host->getStatusRequestsInterval(), 3);
    QVERIFY(host->isPaymentEnable(PaymentProcessingRequest::Return));
    QVERIFY(!host->isCancelEnable(PaymentProcessingRequest::Return));
    QCOMPARE(host->getDialogImagePath(), imagePath);
    QCOMPARE(host->getDialogScanMask(), QStringLiteral(".*"));
    QCOMPARE(host->getMessageInfo().keys(), (QList<EPaymentProcessingInfo::MessageType>{
                                                EPaymentProcessingInfo::Title, EPaymentProcessingInfo::Message,
                                                EPaymentProcessingInfo::Error}));
    QCOMPARE(host->getValutCodeForGetHashedCardNumber(), -1);
    QVERIFY(!host->interruptPayment());
    const PaymentProcessingAnswer change = host->change(PaymentProcessingRequest());
    QVERIFY(!change.isSuccess());
    QCOMPARE(change.getMessage().key(), QStringLiteral("basicPaymentProcessingChange"));
    QCOMPARE(ProcessorSettings::loggerNameOf(processorOf(root)), QStringLiteral("dedurur"));

    // Destroys the root through the destructor slot as the host declares it; the loader must then
    // be able to supply another.
    delete host;
    QVERIFY(loader.instance() != nullptr);
}

// Runs after the last test. If no root is left, instance() makes one first, so the deletion has an
// object either way.
void tst_DeduRur::cleanupTestCase()
{
    delete loader.instance();
}

QTEST_GUILESS_MAIN(tst_DeduRur)
#include "tst_dedurur.moc"
