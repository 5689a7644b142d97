#ifndef DEDURUR_H
#define DEDURUR_H

#include "platiqr/dodavav3.h"

#include <QObject>

/*
 * The plugin's root object: the Plati QR processor in its SBP variant. The
 * host receives it from qt_plugin_instance as a QObject, casts it to its
 * payment processing interface and owns it from then on.
 */
class DeduRur : public QObject, public DodavAV3
{
    Q_OBJECT
    Q_INTERFACES(AbstractPaymentProcessing)

public:
    DeduRur();
    ~DeduRur() override;
};

#endif // DEDURUR_H
