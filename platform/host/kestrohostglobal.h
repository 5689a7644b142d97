#ifndef KESTROHOSTGLOBAL_H
#define KESTROHOSTGLOBAL_H

#include <QtGlobal>

/*
 * Marks the classes that the host's library exports. Modules built with hidden
 * visibility, the plugin among them, still see these types, and the statics
 * they define of them, as shared with the rest of the process.
 */
#if defined(KESTROHOST_LIBRARY)
#define KESTROHOST_EXPORT Q_DECL_EXPORT
#else
#define KESTROHOST_EXPORT Q_DECL_IMPORT
#endif

#endif // KESTROHOSTGLOBAL_H
