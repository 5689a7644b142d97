/*
 * Replaces the base's default settings; DodavAV3::init() later applies the name and mode.
 */
#include "plugin/dedurur.h"

DeduRur::DeduRur()
{
    processingName = QStringLiteral("dedurur");
    terminalIdKey = QStringLiteral("tid");
    sbpMode = true;
}

DeduRur::~DeduRur() = default;
