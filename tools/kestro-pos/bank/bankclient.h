#ifndef BANKCLIENT_H
#define BANKCLIENT_H

#include "bank/banksettings.h"
#include "bank/certificateconverter.h"
#include "queue/queuedexchange.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

class RegistryPeriod;

/*
 * kestro-pos's own questions to the bank, for support: the status of one
 * order and the registry of the terminal. Each is a token exchange and one
 * request, prepared the way the payment system prepares its queued requests
 * and sent by the queue sender's exchange, with the payment system's client
 * certificate converted by kestro-pos's converter.
 */
class BankClient
{
public:
    // The members that carry a request's id and time: snake_case for the order endpoints, camelCase for the registry.
    struct RequestNames
    {
        QString id;
        QString time;
    };
    static const RequestNames orderNames;
    static const RequestNames registryNames;
    static const QString registryType;  // "REGISTRY"
    static const QString quantityType;  // "QUANTITY"

    explicit BankClient(const BankSettings &settings);

    BankClient(const BankClient &) = delete;
    BankClient &operator=(const BankClient &) = delete;

    // Converts the client certificate; false with the converter's reason.
    bool prepare(QString *errorString);
    const BankSettings &settings() const { return m_settings; }

    QueuedExchange::Reply orderStatus(const QString &orderId) const;
    QueuedExchange::Reply registry(const RegistryPeriod &period, const QString &type) const;

    // The prepared requests: "url", "headers" and "data", with the exchange's placeholders.
    QMap<QString, QVariant> tokenRequest(const QString &scope) const;
    QMap<QString, QVariant> request(const QString &path, const QJsonObject &members,
                                    const RequestNames &names = orderNames) const;

private:
    QueuedExchange::Reply send(const QString &scope, const QMap<QString, QVariant> &prepared) const;
    QUrl urlOf(const QString &path) const;

    const BankSettings m_settings;
    CertificateConverter m_certificate;
};

#endif // BANKCLIENT_H
