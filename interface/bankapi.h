#ifndef BANKAPI_H
#define BANKAPI_H

#include <QString>
#include <QStringList>
#include <QUrl>

/*
 * The paths of the bank's API, how they join its configured address, and the
 * OAuth scopes of its operations, shared by the bank client and the tools that
 * speak to the same bank (kestro-pos checks one token exchange per scope).
 */
namespace BankApi {

// The request time ("rq_tm") and the registry's period, in UTC or the bank's own time, always with Latin digits.
inline const QString timeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

// Every OAuth scope of the bank begins with this address.
inline const QString scopeBase = QStringLiteral("https://api.sberbank.ru");

inline const QString tokenPath = QStringLiteral("/tokens/v2/oauth");
inline const QString creationPath = QStringLiteral("/qr/order/v3/creation");
inline const QString payPath = QStringLiteral("/qr/v1/pay");
inline const QString statusPath = QStringLiteral("/qr/order/v3/status");
inline const QString cancelPath = QStringLiteral("/qr/order/v3/cancel");
inline const QString revocationPath = QStringLiteral("/qr/order/v3/revocation");
// Asked by the tools only: the plugin itself never reads the registry.
inline const QString registryPath = QStringLiteral("/qr/order/v3/registry");

inline const QString createScope = scopeBase + QStringLiteral("/qr/order.create");
inline const QString payScope = scopeBase + QStringLiteral("/qr/order.pay");
inline const QString statusScope = scopeBase + QStringLiteral("/qr/order.status");
inline const QString cancelScope = scopeBase + QStringLiteral("/qr/order.cancel");
inline const QString revokeScope = scopeBase + QStringLiteral("/qr/order.revoke");

// An API path below the configured base address, which may end in a slash or carry a path of its own.
inline QUrl urlOf(const QUrl &base, const QString &path)
{
    QUrl address = base;
    QString joined = address.path(QUrl::FullyDecoded) + path;
    joined.replace(QLatin1String("//"), QLatin1String("/"));
    address.setPath(joined, QUrl::DecodedMode);
    return address;
}

// Every scope the bank client asks a token for, the queued cancellation's included.
inline const QStringList scopes = {createScope, payScope, statusScope, cancelScope, revokeScope};

} // namespace BankApi

#endif // BANKAPI_H
