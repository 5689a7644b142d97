#ifndef CHECKFINDING_H
#define CHECKFINDING_H

#include "exitstatus.h"

#include <QString>

/*
 * One thing that `kestro-pos check` found about the installation: the part it
 * concerns, whether it holds, and for a problem the exit status it calls for.
 */
struct CheckFinding
{
    enum Result { Ok, Warning, Problem };

    QString area;
    Result result = Ok;
    QString text;
    int exitStatus = ExitSuccess;

    static CheckFinding ok(const QString &area, const QString &text) { return {area, Ok, text, ExitSuccess}; }
    static CheckFinding warning(const QString &area, const QString &text) { return {area, Warning, text, ExitSuccess}; }
    static CheckFinding problem(const QString &area, const QString &text, int exitStatus)
    {
        return {area, Problem, text, exitStatus};
    }
};

#endif // CHECKFINDING_H
