#ifndef SHAREDSTATICSPROBE_H
#define SHAREDSTATICSPROBE_H

#include <QDir>
#include <QList>
#include <QString>

/*
 * What tst_sharedstatics and the two modules it loads tell each other about the
 * process-wide statics: where each lives and what it holds, as one module sees it.
 */

// Types whose factories and singletons the test and the modules share, as the
// plugin and the host share those of RestClient and Config. Like the network
// library for RestClient, the library that owns them holds their code and
// defines their statics.
class SharedStaticsProbe
{
public:
    SharedStaticsProbe();
    QString origin;
};

class ModuleSetProbe
{
public:
    ModuleSetProbe();
    QString origin;
};

struct SharedStaticsView
{
    const void *configInstanceAddress = nullptr;
    const void *configInstance = nullptr;
    const void *probeCreatorAddress = nullptr;
    QString probeCreatorOrigin;
    const void *moduleSetCreatorAddress = nullptr;
    QString moduleSetCreatorOrigin;
    const void *moduleSetInstance = nullptr;
    const void *configDirectoriesAddress = nullptr;
    const void *configFilesAddress = nullptr;
    const void *additionalPathsAddress = nullptr;
    QList<QString> configFiles;
    QList<QDir> additionalPaths;
};

// What a module exports: reports its view, or sets the statics that the test
// leaves alone so that the other module and the test can see them.
using SharedStaticsViewFunction = void (*)(SharedStaticsView *view);
using SharedStaticsSetFunction = void (*)(const QString &origin);

#endif // SHAREDSTATICSPROBE_H
