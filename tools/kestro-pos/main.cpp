/*
 * Passes the arguments after the program name to KestroPos::run() and exits with its status.
 */
#include "kestropos.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    return KestroPos::run(application.arguments().mid(1));
}
