#ifndef ENVIRONMENTSETTINGS_H
#define ENVIRONMENTSETTINGS_H

#include <QString>
#include <QVector>

/*
 * The KESTRO_* variables that kestro-pos and this repository's stand-ins of
 * the host's libraries read, with what each one sets. The real host's
 * libraries read none of them. The help text, and from it the manual page's
 * ENVIRONMENT section, lists them from here.
 */
class EnvironmentSettings
{
public:
    struct Setting
    {
        QString name;
        QString meaning;
    };

    static QVector<Setting> all();
};

#endif // ENVIRONMENTSETTINGS_H
