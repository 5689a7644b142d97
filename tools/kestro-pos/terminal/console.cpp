#include "terminal/console.h"

#include "processing/paymentprocessinganswer.h"

#include <QJsonDocument>

#include <stdio.h>
#include <unistd.h>

Console::Console(bool json) : m_json(json), m_terminal(isatty(fileno(stdout))), m_out(stdout), m_err(stderr)
{
    m_out.setCodec("UTF-8");
    m_err.setCodec("UTF-8");
}

Console::~Console()
{
    endProgress();
}

void Console::answer(const QString &operation, const PaymentProcessingAnswer &answer)
{
    if (m_json) {
        json(toJson(operation, answer));
        return;
    }
    const tr::Tr message = answer.getMessage();
    QString text = QStringLiteral("%1: %2").arg(operation, answer.isSuccess() ? QStringLiteral("success")
                                                                                : QStringLiteral("failure"));
    if (answer.getStatus() == PaymentProcessingAnswer::NetworkError)
        text += QStringLiteral(" (network)");
    if (!message.isEmpty())
        text += QStringLiteral(" - %1 [%2]").arg(message.ru(), message.key());
    line(text);
}

void Console::json(const QJsonObject &object)
{
    if (!m_json)
        return;
    endProgress();
    m_out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    m_out.flush();
}

void Console::line(const QString &text)
{
    if (m_json)
        return;
    endProgress();
    m_out << text << '\n';
    m_out.flush();
}

void Console::lines(const QStringList &texts)
{
    for (const QString &text : texts)
        line(text);
}

void Console::progress(const QString &text)
{
    if (m_json)
        return;
    // Off a terminal every update is a line of its own, so that a log keeps them all.
    if (m_terminal)
        m_out << "\r\x1b[2K" << text;
    else
        m_out << text << '\n';
    m_out.flush();
    m_progressShown = m_terminal;
}

void Console::endProgress()
{
    if (!m_progressShown)
        return;
    m_out << '\n';
    m_out.flush();
    m_progressShown = false;
}

void Console::error(const QString &text)
{
    endProgress();
    m_err << "kestro-pos: " << text << '\n';
    m_err.flush();
}

QJsonObject Console::toJson(const QString &operation, const PaymentProcessingAnswer &answer)
{
    const tr::Tr message = answer.getMessage();
    return QJsonObject{
        {QStringLiteral("operation"), operation},
        {QStringLiteral("success"), answer.isSuccess()},
        {QStringLiteral("status"), int(answer.getStatus())},
        {QStringLiteral("code"), answer.getCode()},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("key"), message.key()},
                                                {QStringLiteral("ru"), message.ru()}}},
        {QStringLiteral("authorizationCode"), answer.getAuthorizationCode()},
        {QStringLiteral("rrn"), answer.getRRN()},
        {QStringLiteral("qrCode"), answer.getQrCode()},
        {QStringLiteral("paymentMethod"), int(answer.getPaymentMethod())},
    };
}
