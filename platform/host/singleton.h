#ifndef SINGLETON_H
#define SINGLETON_H

#include "kestrohostglobal.h"

/*
 * One lazily created instance of T per process, shared by the host and every
 * plugin it loads. The first user that finds `instance` null creates it with
 * `new T` and stores it there; nobody deletes it.
 *
 * The member has vague linkage, so the dynamic linker binds every module of the
 * process to a single definition.
 */
template <class T>
class KESTROHOST_EXPORT Singleton
{
public:
    static T *instance;
};

template <class T>
T *Singleton<T>::instance;

#endif // SINGLETON_H
