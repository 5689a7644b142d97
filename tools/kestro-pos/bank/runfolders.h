#ifndef RUNFOLDERS_H
#define RUNFOLDERS_H

#include <QString>

/*
 * The private temporary folders in which kestro-pos keeps the PEM files it
 * converts, one per converter, each named after the run that made it
 * ("kestro-pos-<pid>-XXXXXX" in the temporary folder, owner-only). A run
 * killed before it could remove its folders leaves them behind with the
 * client certificate's key in them; the next run removes the folders of this
 * user's runs that no longer live.
 */
class RunFolders
{
public:
    // The QTemporaryDir template of a folder of this run.
    static QString templateOfThisRun();
    // Removes the folders of this user's runs that have ended; the number removed.
    static int removeLeftovers();
};

#endif // RUNFOLDERS_H
