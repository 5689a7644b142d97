#include <QFile>
#include <QList>
#include <QPluginLoader>
#include <QTest>

#include <dlfcn.h>

/*
 * The resource collection inside the plugin file, as the host's Qt 5.12 will
 * be handed it: Qt 5.12 registers only formats 1 and 2 (5.15's rcc writes 3 by
 * default), and the picture is kept as the PNG it already is.
 *
 * This program defines Qt's registration function itself, ahead of Qt Core, so
 * that the plugin's call made while it loads is seen before Qt gets it.
 */
namespace {

struct Registration
{
    int version;
    const unsigned char *tree;
    const unsigned char *names;
    const unsigned char *data;
};

QList<Registration> registrations;

using RegisterFunction = bool (*)(int, const unsigned char *, const unsigned char *, const unsigned char *);

quint32 bigEndian(const unsigned char *bytes, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The layout of a node of the tree, as Qt's resource reader takes it apart.
constexpr int nodeSizeFrom2 = 22;
constexpr quint32 compressedFlag = 0x01;
constexpr quint32 directoryFlag = 0x02;
constexpr quint32 zstdFlag = 0x04;

struct ResourceFile
{
    QString path;
    quint32 flags;
    QByteArray contents;
};

QString nameAt(const Registration &registration, quint32 offset)
{
    const unsigned char *name = registration.names + offset;
    const quint32 length = bigEndian(name, 2);
    QString text;
    for (quint32 i = 0; i < length; ++i)
        text += QChar(ushort(bigEndian(name + 6 + 2 * i, 2)));
    return text;
}

// Every file below the node, with its flags and the bytes stored for it.
void collectFiles(const Registration &registration, quint32 node, const QString &folder, QList<ResourceFile> *files)
{
    const unsigned char *entry = registration.tree + node * nodeSizeFrom2;
    const QString name = node == 0 ? QString() : nameAt(registration, bigEndian(entry, 4));
    const quint32 flags = bigEndian(entry + 4, 2);
    const QString path = folder + QLatin1Char('/') + name;
    if (flags & directoryFlag) {
        const quint32 count = bigEndian(entry + 6, 4);
        const quint32 first = bigEndian(entry + 10, 4);
        for (quint32 child = first; child < first + count; ++child)
            collectFiles(registration, child, node == 0 ? QString() : path, files);
        return;
    }
    const unsigned char *stored = registration.data + bigEndian(entry + 10, 4);
    const quint32 size = bigEndian(stored, 4);
    files->append({path, flags, QByteArray(reinterpret_cast<const char *>(stored + 4), int(size))});
}

} // namespace

bool qRegisterResourceData(int version, const unsigned char *tree, const unsigned char *names,
                           const unsigned char *data)
{
    registrations.append({version, tree, names, data});
    static const auto qtRegister =
        reinterpret_cast<RegisterFunction>(dlsym(RTLD_NEXT, "_Z21qRegisterResourceDataiPKhS0_S0_"));
    return qtRegister && qtRegister(version, tree, names, data);
}

class tst_ResourceFormat : public QObject
{
    Q_OBJECT

private slots:
    void collectionAsQt512ReadsIt();
};

void tst_ResourceFormat::collectionAsQt512ReadsIt()
{
    QPluginLoader loader(QStringLiteral(DEDURUR_PLUGIN_FILE));
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
    QCOMPARE(registrations.size(), 1);
    const Registration collection = registrations.first();
    QCOMPARE(collection.version, 2);

    QList<ResourceFile> files;
    collectFiles(collection, 0, QString(), &files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().path, QStringLiteral("/platiqr/platiqr.png"));
    QCOMPARE(files.first().flags & (compressedFlag | zstdFlag), quint32(0));
    QFile picture(QStringLiteral(PLATIQR_PNG_FILE));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QCOMPARE(files.first().contents, picture.readAll());
}

QTEST_GUILESS_MAIN(tst_ResourceFormat)

#include "tst_resourceformat.moc"
