/*
 * Checks that static members of templates and of Config are one object across the test program and
 * the modules it loads at run time. The program fills the statics, takes a view of their addresses
 * and values, and compares it with the view a module reports through a resolved function. Equal
 * addresses show that the storage is shared, and equal values show that loading a module did not
 * reset it. The statics live as long as the process, so what one test sets stays visible to the
 * next.
 */
#include "sharedstaticsprobe.h"

#include "config.h"
#include "mockfactory.h"
#include "singleton.h"

#include <QLibrary>
#include <QTest>

namespace {

// Reads the statics afresh on each call, so a view is a snapshot and has to be taken after the
// change it should show. Both creators must be callable, because the origins come from probes made
// here.
SharedStaticsView viewOfTest()
{
    SharedStaticsView view;
    view.configInstanceAddress = &Singleton<Config>::instance;
    view.configInstance = Singleton<Config>::instance;
    view.probeCreatorAddress = &MockFactory<SharedStaticsProbe>::creator;
    view.probeCreatorOrigin = MockFactory<SharedStaticsProbe>::creator()->origin;
    view.moduleSetCreatorAddress = &MockFactory<ModuleSetProbe>::creator;
    view.moduleSetCreatorOrigin = MockFactory<ModuleSetProbe>::creator()->origin;
    view.moduleSetInstance = Singleton<ModuleSetProbe>::instance;
    view.configDirectoriesAddress = &Config::configDirectoriesPathList;
    view.configFilesAddress = &Config::configFilesPathList;
    view.additionalPathsAddress = &Config::additionalPathList;
    view.configFiles = Config::configFilesPathList;
    view.additionalPaths = Config::additionalPathList;
    return view;
}

} // namespace

class tst_SharedStatics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void moduleSeesWhatTheProgramSet();
    void valueSetByOneModuleStaysForTheNext();

private:
    SharedStaticsView viewOf(const QString &module);
    void compareViews(const SharedStaticsView &seen, const SharedStaticsView &expected);

    // initTestCase publishes the address of this member, so it has to outlive every test function.
    Config m_config;
};

void tst_SharedStatics::initTestCase()
{
    MockFactory<SharedStaticsProbe>::creator = [] {
        QSharedPointer<SharedStaticsProbe> probe(new SharedStaticsProbe);
        probe->origin = QStringLiteral("test");
        return probe;
    };
    Singleton<Config>::instance = &m_config;
    Config::configFilesPathList.append(QStringLiteral("/tillora/test.conf"));
}

SharedStaticsView tst_SharedStatics::viewOf(const QString &module)
{
    // QLibrary completes the bare name with the platform's prefix and suffix. Destroying the
    // QLibrary object does not unload the module, so its code and data stay in place after the
    // return.
    QLibrary library(QStringLiteral(SHAREDSTATICS_MODULE_DIR "/") + module);
    const auto view = reinterpret_cast<SharedStaticsViewFunction>(library.resolve("sharedStaticsView"));
    SharedStaticsView seen;
    if (view)
        view(&seen);
    else
        qWarning() << library.errorString();
    return seen;
}

void tst_SharedStatics::compareViews(const SharedStaticsView &seen, const SharedStaticsView &expected)
{
    // A failed QCOMPARE returns from this helper only, not from the calling test, so both callers
    // make it their last step.
    QCOMPARE(seen.configInstanceAddress, expected.configInstanceAddress);
    QCOMPARE(seen.configInstance, expected.configInstance);
    QCOMPARE(seen.probeCreatorAddress, expected.probeCreatorAddress);
    QCOMPARE(seen.probeCreatorOrigin, expected.probeCreatorOrigin);
    QCOMPARE(seen.moduleSetCreatorAddress, expected.moduleSetCreatorAddress);
    QCOMPARE(seen.moduleSetCreatorOrigin, expected.moduleSetCreatorOrigin);
    QCOMPARE(seen.moduleSetInstance, expected.moduleSetInstance);
    QCOMPARE(seen.configDirectoriesAddress, expected.configDirectoriesAddress);
    QCOMPARE(seen.configFilesAddress, expected.configFilesAddress);
    QCOMPARE(seen.additionalPathsAddress, expected.additionalPathsAddress);
    QCOMPARE(seen.configFiles, expected.configFiles);
    QCOMPARE(seen.additionalPaths, expected.additionalPaths);
}

void tst_SharedStatics::moduleSeesWhatTheProgramSet()
{
    const SharedStaticsView program = viewOfTest();
    QCOMPARE(program.probeCreatorOrigin, QStringLiteral("test"));
    QCOMPARE(program.configInstance, static_cast<const void *>(&m_config));
    QCOMPARE(program.configFiles, QList<QString>{QStringLiteral("/tillora/test.conf")});

    compareViews(viewOf(QStringLiteral("sharedstaticsmodulea")), program);
}

// The second module is loaded only after the first has set its values, so its
// own initialisers run then and must leave them alone.
void tst_SharedStatics::valueSetByOneModuleStaysForTheNext()
{
    QLibrary first(QStringLiteral(SHAREDSTATICS_MODULE_DIR "/sharedstaticsmodulea"));
    const auto set = reinterpret_cast<SharedStaticsSetFunction>(first.resolve("sharedStaticsSet"));
    QVERIFY2(set, qPrintable(first.errorString()));
    // Resolving the symbol has loaded module a by now, so these two checks show that loading alone
    // changes nothing and that the call below makes the difference.
    QCOMPARE(viewOfTest().moduleSetCreatorOrigin, QStringLiteral("default"));
    QVERIFY(!viewOfTest().moduleSetInstance);

    set(QStringLiteral("module a"));

    // Taken before module b is loaded, so a value reset by that module's initialisers would differ
    // from this snapshot.
    const SharedStaticsView program = viewOfTest();
    QCOMPARE(program.moduleSetCreatorOrigin, QStringLiteral("module a"));
    QVERIFY(program.moduleSetInstance);
    QCOMPARE(program.additionalPaths, QList<QDir>{QDir(QStringLiteral("/module a"))});
    QCOMPARE(program.probeCreatorOrigin, QStringLiteral("test"));
    compareViews(viewOf(QStringLiteral("sharedstaticsmoduleb")), program);
}

QTEST_GUILESS_MAIN(tst_SharedStatics)

#include "tst_sharedstatics.moc"
