#ifndef INTERFACETESTING_H
#define INTERFACETESTING_H

#include "interface/interface.h"
#include "scriptedrestclient.h"

#include <log4qt/logger.h>
#include <log4qt/logmanager.h>
#include <log4qt/varia/listappender.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QStringList>
#include <QTest>

Q_DECLARE_METATYPE(tr::Tr)
Q_DECLARE_METATYPE(OrderState)

namespace tr {
// Lets QCOMPARE print both messages when they differ.
inline char *toString(const Tr &message)
{
    return QTest::toString(QStringLiteral("Tr(%1, %2)").arg(message.key(), message.ru()));
}
} // namespace tr

// An Interface whose settings a test sets directly, as init would from the configuration.
class TestableInterface : public Interface
{
public:
    using Interface::certificatePassword;
    using Interface::certificatePath;
    using Interface::clientId;
    using Interface::clientSecret;
    using Interface::currency;
    using Interface::getInfoDuration;
    using Interface::getInfoFrequency;
    using Interface::idQr;
    using Interface::intervalBetweenStatusRequests;
    using Interface::memberId;
    using Interface::merchantQr;
    using Interface::partnerOrderNumber;
    using Interface::preparedCertificatePassword;
    using Interface::preparedCertificatePath;
    using Interface::sbpMode;
    using Interface::terminalId;
    using Interface::tid;
    using Interface::timeout;
    using Interface::url;
    using Interface::waitPaymentByQRCodeDuration;
};

// The messages and log lines of the client, key and text spelt out here once for every test.
namespace Expected {

inline tr::Tr incorrectAnswer()
{
    return tr::Tr(QStringLiteral("requestIncorrectAnswer"), QStringLiteral("Некорректный ответ от сервера"));
}

inline tr::Tr undefinedError()
{
    return tr::Tr(QStringLiteral("platiQrUndefinedError"), QStringLiteral("Неизвестная ошибка от Плати QR"));
}

inline tr::Tr authorizationError()
{
    return tr::Tr(QStringLiteral("platiQrAuthorizationError"), QStringLiteral("Ошибка при авторизации в Плати QR"));
}

inline tr::Tr incorrectData()
{
    return tr::Tr(QStringLiteral("platiQrIncorrectData"), QStringLiteral("Некорректные данные для отмены/возврата"));
}

inline tr::Tr bankDescription(const QString &text)
{
    return tr::Tr(QStringLiteral("undefined"), text);
}

inline QString noDataLine()
{
    return QStringLiteral("Некорректный ответ от сервера (нет данных)");
}

inline QString bankErrorLine(const QString &text)
{
    return QStringLiteral("Сервер вернул сообщение об ошибке: %1").arg(text);
}

inline QString serverAddressLine(const QString &address)
{
    return QStringLiteral(" адрес сервера: %1").arg(address);
}

inline QString timeoutLine(int seconds)
{
    return QStringLiteral(" таймаут обращения к серверу (сек): %1").arg(seconds);
}

inline QString certificateReadLine(const QString &path)
{
    return QStringLiteral("Ошибка чтения сертификата %1").arg(path);
}

inline QString certificateGenerationLine()
{
    return QStringLiteral("Ошибка генерации сертификата");
}

inline QString unconfirmedCancelLine()
{
    return QStringLiteral("Не удалось получить корректный статус отмены оплаты");
}

} // namespace Expected

// Collects every line written through any logger while it lives.
class LogCapture
{
public:
    LogCapture() : m_appender(new Log4Qt::ListAppender) { Log4Qt::LogManager::rootLogger()->addAppender(m_appender); }
    ~LogCapture() { Log4Qt::LogManager::rootLogger()->removeAppender(m_appender); }

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Log4Qt::LoggingEvent> events() const { return m_appender->list(); }

    // "logger level message" per line, so that a test compares all three at once.
    QStringList lines() const
    {
        QStringList result;
        for (const Log4Qt::LoggingEvent &event : events())
            result << event.loggerName() + QLatin1Char(' ') + event.level().toString() + QLatin1Char(' ')
                    + event.message();
        return result;
    }

    QStringList messages(Log4Qt::Level level) const
    {
        QStringList result;
        for (const Log4Qt::LoggingEvent &event : events()) {
            if (event.level() == level)
                result << event.message();
        }
        return result;
    }

    void clear() { m_appender->clearList(); }

private:
    const QSharedPointer<Log4Qt::ListAppender> m_appender;
};

inline QJsonObject jsonObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Scripts one bank request: the token exchange that precedes it, then its reply.
inline void addBankReply(RestClientScript &script, const QJsonObject &reply, qint64 durationMilliseconds = 0)
{
    script.addReply(jsonObject(R"({"access_token":"token-1"})"));
    script.addReply(reply, durationMilliseconds);
}

// The JSON that an exchange posted, without the identifier and time that every request carries.
inline QJsonObject postedBody(const RecordedExchange &exchange)
{
    QJsonObject body = jsonObject(exchange.body);
    body.remove(QStringLiteral("rq_uid"));
    body.remove(QStringLiteral("rq_tm"));
    return body;
}

#endif // INTERFACETESTING_H
