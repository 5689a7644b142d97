#include "host/configurationreport.h"

#include "configroot.h"

#include <QFile>
#include <QtTest>

Q_DECLARE_METATYPE(QFileDevice::Permissions)

namespace {

const QByteArray sound = "[Main]\n"
                         "url=https://bank.example/api\n"
                         "timeout=20\n"
                         "clientId=merchant-7\n"
                         "clientSecret=\"s3cret value\"\n"
                         "certificatePath=/etc/bank/client.p12\n"
                         "certificatePassword=p12-password\n";

const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QFileDevice::Permissions readableByAll = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

QByteArray replaced(const QByteArray &before, const QByteArray &after)
{
    QByteArray contents = sound;
    return contents.replace(before, after);
}

} // namespace

class tst_ConfigurationReport : public QObject
{
    Q_OBJECT

private slots:
    void findsWhatToMend_data();
    void findsWhatToMend();
    void masksSecrets();
};

void tst_ConfigurationReport::findsWhatToMend_data()
{
    // Null contents: no file at all.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QFileDevice::Permissions>("permissions");
    // "%1" stands for the file's path.
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("used");

    const QString unset = QStringLiteral("%1 is not set");
    QTest::newRow("all holds") << sound << ownerOnly << QStringList() << "timeout" << "20";
    QTest::newRow("no file") << QByteArray() << ownerOnly
                             << QStringList{QStringLiteral("%1 does not exist: every setting takes its default"),
                                            QStringLiteral("url \"http://localhost\" is not an https address: "
                                                           "the bank cannot be reached"),
                                            unset.arg(QStringLiteral("clientId")),
                                            unset.arg(QStringLiteral("clientSecret")),
                                            unset.arg(QStringLiteral("certificatePath"))}
                             << "timeout" << "10";
    QTest::newRow("no [Main] section")
        << replaced("[Main]", "[main]") << ownerOnly
        << QStringList{QStringLiteral("%1 has no [Main] section: every setting takes its default"),
                       QStringLiteral("url \"http://localhost\" is not an https address: the bank cannot be reached"),
                       unset.arg(QStringLiteral("clientId")), unset.arg(QStringLiteral("clientSecret")),
                       unset.arg(QStringLiteral("certificatePath"))}
        << "url" << "http://localhost";
    QTest::newRow("misspelt key")
        << replaced("clientId=", "clientid=") << ownerOnly
        << QStringList{QStringLiteral("unknown key \"clientid\": did you mean \"clientId\"?"),
                       unset.arg(QStringLiteral("clientId"))}
        << "clientId" << "";
    QTest::newRow("letter left out")
        << replaced("timeout=", "timout=") << ownerOnly
        << QStringList{QStringLiteral("unknown key \"timout\": did you mean \"timeout\"?")} << "timeout" << "10";
    QTest::newRow("key of nothing") << sound + "colour=blue\n" << ownerOnly
                                    << QStringList{QStringLiteral("unknown key \"colour\": the plugin ignores it")}
                                    << "currency" << "643";
    QTest::newRow("number in words")
        << replaced("timeout=20", "timeout=ten") << ownerOnly
        << QStringList{QStringLiteral("timeout = \"ten\" is not a whole number: the plugin uses 10")} << "timeout"
        << "10";
    QTest::newRow("number with a unit")
        << sound + "getInfoDuration=60s\n" << ownerOnly
        << QStringList{QStringLiteral("getInfoDuration = \"60s\" is not a whole number: the plugin uses 60")}
        << "getInfoDuration" << "60";
    QTest::newRow("number with blanks") << sound + "getInfoFrequency= 3 \n" << ownerOnly << QStringList()
                                        << "getInfoFrequency" << "3";
    QTest::newRow("readable by others")
        << sound << readableByAll
        << QStringList{QStringLiteral("%1 is open to others (mode 0644) though it holds the client secret and the "
                                      "certificate password: make it owner-only with chmod 600")}
        << "clientId" << "merchant-7";
    QTest::newRow("plain http")
        << replaced("https://", "http://") << ownerOnly
        << QStringList{QStringLiteral("url \"http://bank.example/api\" is not an https address: the bank cannot be "
                                      "reached")}
        << "url" << "http://bank.example/api";
    QTest::newRow("password in a plain http address")
        << replaced("https://", "http://till:hunter2@") << ownerOnly
        << QStringList{QStringLiteral("url \"http://till@bank.example/api\" is not an https address: the bank "
                                      "cannot be reached")}
        << "url" << "http://till:hunter2@bank.example/api";
}

void tst_ConfigurationReport::findsWhatToMend()
{
    QFETCH(QByteArray, contents);
    QFETCH(QFileDevice::Permissions, permissions);
    QFETCH(QStringList, problems);
    QFETCH(QString, key);
    QFETCH(QString, used);

    const ConfigRoot root;
    const QString path = ConfigurationReport::configurationPath();
    if (!contents.isEmpty()) {
        QVERIFY(root.writeFile(path, contents));
        QVERIFY(QFile::setPermissions(root.filePath(path), permissions));
    }

    const ConfigurationReport report;

    QCOMPARE(report.filePath(), root.filePath(path));
    for (QString &problem : problems)
        problem = problem.arg(root.filePath(path));
    QCOMPARE(report.problems(), problems);
    QCOMPARE(report.usedValue(key), used);
}

void tst_ConfigurationReport::masksSecrets()
{
    const ConfigRoot root;
    QVERIFY(root.writeFile(ConfigurationReport::configurationPath(), replaced("https://", "https://till:hunter2@")));

    const ConfigurationReport report;

    const QJsonObject values = report.toJson().value(QStringLiteral("values")).toObject();
    QCOMPARE(values.value(QStringLiteral("clientSecret")).toString(), QStringLiteral("********"));
    QCOMPARE(values.value(QStringLiteral("certificatePassword")).toString(), QStringLiteral("********"));
    QCOMPARE(values.value(QStringLiteral("url")).toString(), QStringLiteral("https://till@bank.example/api"));
    QCOMPARE(report.usedValue(QStringLiteral("clientSecret")), QStringLiteral("s3cret value"));
    const QString shown = report.valueLines().join(QLatin1Char('\n'));
    for (const char *secret : {"s3cret", "p12-password", "hunter2"})
        QVERIFY2(!shown.contains(QLatin1String(secret)), qPrintable(shown));
}

QTEST_GUILESS_MAIN(tst_ConfigurationReport)

#include "tst_configurationreport.moc"
