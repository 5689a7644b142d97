#include "plugin/dedurur.h"

#include <QObject>
#include <QPointer>
#include <QtGlobal>

namespace {

/*
 * Qt's plugin loader reads this block straight from the file, without loading
 * the library: the layout header of Qt 5.12 (the host runs 5.12 and refuses a
 * block that claims a newer minor version), then a CBOR map of the IID (key 2)
 * and the class name (key 3). The host casts through qt_metacast instead, so the
 * interface identifier is not here.
 */
__attribute__((section(".qtmetadata"), used)) const unsigned char pluginMetaData[] = {
    'Q', 'T', 'M', 'E', 'T', 'A', 'D', 'A', 'T', 'A', ' ', '!',
    0, 5, 12, 0,
    0xbf,
    0x02, 0x67, 'D', 'e', 'd', 'u', 'R', 'u', 'r',
    0x03, 0x67, 'D', 'e', 'd', 'u', 'R', 'u', 'r',
    0xff,
};
static_assert(sizeof(pluginMetaData) == 36, "the loader expects exactly this block");

} // namespace

extern "C" Q_DECL_EXPORT const char *qt_plugin_query_metadata()
{
    return reinterpret_cast<const char *>(pluginMetaData);
}

extern "C" Q_DECL_EXPORT QObject *qt_plugin_instance()
{
    // The host owns the root and may delete it; the guard only notices that, so
    // that the next call makes a new one.
    static QPointer<QObject> root;
    if (root.isNull())
        root = new DeduRur;
    return root.data();
}
