/*
 * Holds the out-of-line virtual destructor, which anchors the class's vtable here.
 */
#include "abstractdocument.h"

AbstractDocument::~AbstractDocument() = default;
