#ifndef QUEUEDREQUEST_H
#define QUEUEDREQUEST_H

#include <QString>

/*
 * What a request handed to the host's queue looks like between the plugin,
 * which forms it, and the host's queue sender, which sends it later: messages
 * wait under the processing's name, and the token and the request time, known
 * only when the request is sent, stand as placeholders in its header and body.
 */
namespace QueuedRequest {

inline const QString processing = QStringLiteral("dodavav3");
inline const QString tokenPlaceholder = QStringLiteral("{token}");
// In a request's "rq_tm", or the registry's "rqTm" of the tools.
inline const QString timePlaceholder = QStringLiteral("{rq_tm}");

} // namespace QueuedRequest

#endif // QUEUEDREQUEST_H
