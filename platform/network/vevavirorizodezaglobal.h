#ifndef VEVAVIRORIZODEZAGLOBAL_H
#define VEVAVIRORIZODEZAGLOBAL_H

#include <QtGlobal>

/*
 * Marks the classes that the network library exports, so that modules built
 * with hidden visibility share the factories of these types with the process.
 */
#if defined(VEVAVIRORIZODEZA_LIBRARY)
#define VEVAVIRORIZODEZA_EXPORT Q_DECL_EXPORT
#else
#define VEVAVIRORIZODEZA_EXPORT Q_DECL_IMPORT
#endif

#endif // VEVAVIRORIZODEZAGLOBAL_H
