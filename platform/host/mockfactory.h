#ifndef MOCKFACTORY_H
#define MOCKFACTORY_H

#include "kestrohostglobal.h"

#include <QSharedPointer>

#include <functional>

/*
 * A replaceable, process-wide factory of T. Code that needs a T calls
 * `MockFactory<T>::creator()`; tests put their own callable in its place.
 *
 * `creator` is an inline template member: every module of the process binds
 * to one definition, and its initialiser runs behind a one-time guard, so the
 * module that initialises it first wins and a value that is already set stays.
 */
template <class T>
class KESTROHOST_EXPORT MockFactory
{
public:
    using Creator = std::function<QSharedPointer<T>()>;

    static QSharedPointer<T> defaultCreator() { return QSharedPointer<T>(new T()); }

    static inline Creator creator = &MockFactory<T>::defaultCreator;
};

#endif // MOCKFACTORY_H
