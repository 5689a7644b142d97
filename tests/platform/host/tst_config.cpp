#include "config.h"

#include "configroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString confPath = QStringLiteral("/tillora/cash/paysystems/dedurur/dedurur.conf");

// Puts something other than a readable configuration at a path, ready for the test.
using Obstacle = bool (*)(const QString &path);

bool nothing(const QString &)
{
    return true;
}

bool directory(const QString &path)
{
    return QDir().mkpath(path);
}

bool fifo(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path()) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool linkToDevice(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path()) && QFile::link(QStringLiteral("/dev/zero"), path);
}

// Sparse, so that it takes no room on the disk.
bool oversizedFile(const QString &path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write("[Main]\nv=1\n") > 0 && file.resize(1024 * 1024 + 1);
}

} // namespace

Q_DECLARE_METATYPE(Obstacle)

class tst_Config : public QObject
{
    Q_OBJECT

private slots:
    void verbatimValue_data();
    void verbatimValue();
    void integerValue_data();
    void integerValue();
    void sectionAndLayout_data();
    void sectionAndLayout();
    void unreadableFile_data();
    void unreadableFile();
    void unreadableFileWithoutPermission();
    void reloadReplacesThatNameOnly();
    void failedReloadKeepsValues();
    void resolvePath_data();
    void resolvePath();
};

void tst_Config::verbatimValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("v=abc") << QStringLiteral("abc");
    QTest::newRow("blanks around") << QByteArray("v =   abc \t") << QStringLiteral("abc");
    QTest::newRow("comma") << QByteArray("v=a,b,c") << QStringLiteral("a,b,c");
    QTest::newRow("equals") << QByteArray("v=a=b==") << QStringLiteral("a=b==");
    QTest::newRow("hash") << QByteArray("v=a#b") << QStringLiteral("a#b");
    QTest::newRow("semicolon") << QByteArray("v=a;b") << QStringLiteral("a;b");
    QTest::newRow("secret") << QByteArray("v=a,b=c;d#e") << QStringLiteral("a,b=c;d#e");
    QTest::newRow("quoted") << QByteArray("v=\"abc\"") << QStringLiteral("abc");
    QTest::newRow("blanks inside quotes") << QByteArray("v = \"  a b  \" ") << QStringLiteral("  a b  ");
    QTest::newRow("quoted secret") << QByteArray("v=\" a,b=c;d#e \"") << QStringLiteral(" a,b=c;d#e ");
    QTest::newRow("quote inside") << QByteArray("v=a\"b\"c") << QStringLiteral("a\"b\"c");
    QTest::newRow("quotes inside quotes") << QByteArray("v=\"\"x\"\"") << QStringLiteral("\"x\"");
    QTest::newRow("opening quote only") << QByteArray("v=\"abc") << QStringLiteral("\"abc");
    QTest::newRow("lone quote") << QByteArray("v=\"") << QStringLiteral("\"");
    QTest::newRow("empty quotes") << QByteArray("v=\"\"") << QString();
    QTest::newRow("cyrillic") << QByteArray("v=Тестовый магазин, Москва") << QStringLiteral("Тестовый магазин, Москва");
    QTest::newRow("url") << QByteArray("v=https://127.0.0.1:8443/ru/prod?x=1&y=2")
                         << QStringLiteral("https://127.0.0.1:8443/ru/prod?x=1&y=2");
    QTest::newRow("backslashes") << QByteArray("v=C:\\a\\n") << QStringLiteral("C:\\a\\n");
    QTest::newRow("crlf") << QByteArray("v=abc\r") << QStringLiteral("abc");
}

void tst_Config::verbatimValue()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);

    const ConfigRoot root;
    QVERIFY(root.writeFile(confPath, "[Main]\n" + line + "\n"));
    Config config;
    QVERIFY(config.loadConfig(confPath, QStringLiteral("dedurur")));

    QCOMPARE(config.getString(QStringLiteral("dedurur.Main:v"), QStringLiteral("default")), expected);
}

void tst_Config::integerValue_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");

    QTest::newRow("number") << QByteArray("n=90") << 90;
    QTest::newRow("blanks") << QByteArray("n =  30  ") << 30;
    QTest::newRow("negative") << QByteArray("n=-5") << -5;
    QTest::newRow("plus sign") << QByteArray("n=+7") << 7;
    QTest::newRow("zero") << QByteArray("n=0") << 0;
    QTest::newRow("leading zero is decimal") << QByteArray("n=010") << 10;
    QTest::newRow("int max") << QByteArray("n=2147483647") << 2147483647;
    QTest::newRow("int min") << QByteArray("n=-2147483648") << int(-2147483647 - 1);
    QTest::newRow("overflow") << QByteArray("n=2147483648") << -1;
    QTest::newRow("underflow") << QByteArray("n=-2147483649") << -1;
    QTest::newRow("word") << QByteArray("n=ten") << -1;
    QTest::newRow("trailing text") << QByteArray("n=10s") << -1;
    QTest::newRow("fraction") << QByteArray("n=1.5") << -1;
    QTest::newRow("hex") << QByteArray("n=0x10") << -1;
    QTest::newRow("empty") << QByteArray("n=") << -1;
    QTest::newRow("quoted number") << QByteArray("n=\" 12 \"") << 12;
    QTest::newRow("absent") << QByteArray("other=3") << -1;
}

void tst_Config::integerValue()
{
    QFETCH(QByteArray, line);
    QFETCH(int, expected);

    const ConfigRoot root;
    QVERIFY(root.writeFile(confPath, "[Main]\n" + line + "\n"));
    Config config;
    QVERIFY(config.loadConfig(confPath, QStringLiteral("dedurur")));

    QCOMPARE(config.getInt(QStringLiteral("dedurur.Main:n"), -1), expected);
}

void tst_Config::sectionAndLayout_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("expected");

    const QString absent = QStringLiteral("<default>");
    QTest::newRow("main section") << QByteArray("[Main]\nv=1\n") << true << QStringLiteral("1");
    QTest::newRow("empty value is not the default") << QByteArray("[Main]\nv=\n") << true << QString();
    QTest::newRow("blank value is empty") << QByteArray("[Main]\nv=   \n") << true << QString();
    QTest::newRow("key trimmed") << QByteArray("[Main]\n  v  = 1\n") << true << QStringLiteral("1");
    QTest::newRow("last of a repeated key") << QByteArray("[Main]\nv=1\nv=2\n") << true << QStringLiteral("2");
    QTest::newRow("no final newline") << QByteArray("[Main]\nv=1") << true << QStringLiteral("1");
    QTest::newRow("crlf lines") << QByteArray("[Main]\r\nv=1\r\n") << true << QStringLiteral("1");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[Main]\nv=1\n") << true << QStringLiteral("1");
    QTest::newRow("comments and blanks")
        << QByteArray("# v=0\n\n[Main]\n; v=2\n   \n  # v=3\nv=1\n#v=4\n") << true << QStringLiteral("1");
    QTest::newRow("other sections") << QByteArray("[Other]\nv=0\n[Main]\nv=1\n[Last]\nv=2\n") << true
                                    << QStringLiteral("1");
    QTest::newRow("line without equals") << QByteArray("[Main]\nv\nw=1\n") << true << absent;
    QTest::newRow("empty key ignored") << QByteArray("[Main]\n=1\n") << true << absent;
    QTest::newRow("key outside any section") << QByteArray("v=1\n[Main]\nw=2\n") << true << absent;
    QTest::newRow("empty main section") << QByteArray("[Main]\n") << true << absent;
    QTest::newRow("missing section") << QByteArray("[Other]\nv=1\n") << false << absent;
    QTest::newRow("section name case-sensitive") << QByteArray("[main]\nv=1\n") << false << absent;
    QTest::newRow("empty file") << QByteArray() << false << absent;
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe[Mai\x00n]=\n\x01", 13) << false << absent;
}

void tst_Config::sectionAndLayout()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, loaded);
    QFETCH(QString, expected);

    const ConfigRoot root;
    QVERIFY(root.writeFile(confPath, contents));
    Config config;

    QCOMPARE(config.loadConfig(confPath, QStringLiteral("dedurur")), loaded);
    QCOMPARE(config.getString(QStringLiteral("dedurur.Main:v"), QStringLiteral("<default>")), expected);
}

void tst_Config::unreadableFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Obstacle>("obstacle");

    QTest::newRow("missing file") << confPath << &nothing;
    QTest::newRow("missing directory") << QStringLiteral("/tillora/none/none.conf") << &nothing;
    QTest::newRow("directory") << confPath << &directory;
    QTest::newRow("empty path") << QString() << &nothing;
    // Neither may hold the caller: a FIFO without a writer, a device without an end.
    QTest::newRow("FIFO") << confPath << &fifo;
    QTest::newRow("link to /dev/zero") << confPath << &linkToDevice;
    QTest::newRow("larger than 1 MiB") << confPath << &oversizedFile;
}

void tst_Config::unreadableFile()
{
    QFETCH(QString, path);
    QFETCH(Obstacle, obstacle);

    const ConfigRoot root;
    QVERIFY(obstacle(root.filePath(path)));
    Config config;

    QCOMPARE(config.loadConfig(path, QStringLiteral("dedurur")), false);
    QCOMPARE(config.getString(QStringLiteral("dedurur.Main:v"), QStringLiteral("x")), QStringLiteral("x"));
    QCOMPARE(config.getInt(QStringLiteral("dedurur.Main:n"), 42), 42);
}

void tst_Config::unreadableFileWithoutPermission()
{
    if (geteuid() == 0)
        QSKIP("Permissions do not keep root from reading a file");
    const ConfigRoot root;
    QVERIFY(root.writeFile(confPath, "[Main]\nv=1\n"));
    QVERIFY(QFile::setPermissions(root.filePath(confPath), QFileDevice::Permissions()));
    Config config;

    QCOMPARE(config.loadConfig(confPath, QStringLiteral("dedurur")), false);
    QCOMPARE(config.getString(QStringLiteral("dedurur.Main:v"), QStringLiteral("x")), QStringLiteral("x"));
}

void tst_Config::reloadReplacesThatNameOnly()
{
    const ConfigRoot root;
    const QString otherPath = QStringLiteral("/tillora/cash/paysystems/other/other.conf");
    QVERIFY(root.writeFile(confPath, "[Main]\nold=1\nkept=1\n"));
    QVERIFY(root.writeFile(otherPath, "[Main]\nold=other\n"));
    Config config;
    QVERIFY(config.loadConfig(confPath, QStringLiteral("dedurur")));
    QVERIFY(config.loadConfig(otherPath, QStringLiteral("other")));

    QVERIFY(root.writeFile(confPath, "[Main]\nkept=2\nnew=3\n"));
    QVERIFY(config.loadConfig(confPath, QStringLiteral("dedurur")));

    QCOMPARE(config.getString(QStringLiteral("dedurur.Main:old"), QStringLiteral("gone")), QStringLiteral("gone"));
    QCOMPARE(config.getInt(QStringLiteral("dedurur.Main:kept")), 2);
    QCOMPARE(config.getInt(QStringLiteral("dedurur.Main:new")), 3);
    QCOMPARE(config.getString(QStringLiteral("other.Main:old")), QStringLiteral("other"));
    QCOMPARE(config.keys(QStringLiteral("dedurur")), QStringList({QStringLiteral("kept"), QStringLiteral("new")}));
    QCOMPARE(config.keys(QStringLiteral("other")), QStringList{QStringLiteral("old")});
    QVERIFY(config.keys(QStringLiteral("never loaded")).isEmpty());
}

void tst_Config::failedReloadKeepsValues()
{
    const ConfigRoot root;
    QVERIFY(root.writeFile(confPath, "[Main]\nv=1\n"));
    Config config;
    QVERIFY(config.loadConfig(confPath, QStringLiteral("dedurur")));

    QVERIFY(QFile::remove(root.filePath(confPath)));
    QCOMPARE(config.loadConfig(confPath, QStringLiteral("dedurur")), false);

    QCOMPARE(config.getString(QStringLiteral("dedurur.Main:v")), QStringLiteral("1"));
}

void tst_Config::resolvePath_data()
{
    QTest::addColumn<bool>("withRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString conf = QStringLiteral("/tillora/cash/paysystems/dedurur/dedurur.conf");
    QTest::newRow("absolute, no root") << false << conf << conf;
    QTest::newRow("relative, no root") << false << QStringLiteral("a/b.conf") << QStringLiteral("a/b.conf");
    QTest::newRow("absolute under root") << true << conf << QStringLiteral("<root>") + conf;
    QTest::newRow("relative under root") << true << QStringLiteral("a/b.conf") << QStringLiteral("a/b.conf");
}

void tst_Config::resolvePath()
{
    QFETCH(bool, withRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    const ConfigRoot root;
    if (!withRoot)
        qunsetenv("KESTRO_CONFIG_ROOT");

    QCOMPARE(Config::resolvePath(path), QString(expected).replace(QStringLiteral("<root>"), root.path()));
}

QTEST_GUILESS_MAIN(tst_Config)

#include "tst_config.moc"
