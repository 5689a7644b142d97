#ifndef EXCHANGEWATCH_H
#define EXCHANGEWATCH_H

#include "mockfactory.h"
#include "restclient.h"
#include "tr.h"

#include <QList>
#include <QString>

#include <optional>

/*
 * The HTTP exchanges that the payment system makes through the host's HTTP
 * client while a watch is installed: for each, the address's path, whether
 * the request went out, the HTTP status and the failure. The till reads them
 * to tell an operation whose request never reached the bank, or which the
 * bank's gateway turned away, from one whose answer was lost on the way back.
 *
 *     const ExchangeWatch watch;           // for the command's lifetime
 *     const int mark = ExchangeWatch::count();
 *     ... the plugin's call ...
 *     ExchangeWatch::nothingDone(ExchangeWatch::since(mark), BankApi::payPath);
 */
class ExchangeWatch
{
public:
    struct Exchange
    {
        QString path;
        bool sent = false;
        int httpStatus = 0;
        int errorCode = 0;
        tr::Tr message;
    };

    // Why the bank cannot have carried the operation out, and whether the till itself must mend it.
    struct NothingDone
    {
        QString cause;
        bool local = false;
    };

    ExchangeWatch();
    ~ExchangeWatch();

    ExchangeWatch(const ExchangeWatch &) = delete;
    ExchangeWatch &operator=(const ExchangeWatch &) = delete;

    static int count();
    static QList<Exchange> since(int mark);

    // Of the exchanges of one call, whether the one to operationPath (the operation's own request) never
    // went out, or its own gateway refused it; none when it may have reached the bank or nothing was watched.
    static std::optional<NothingDone> nothingDone(const QList<Exchange> &exchanges, const QString &operationPath);
    // Whether the HTTP client's failure of this message key is one the till itself must mend.
    static bool isLocalFailure(const QString &messageKey);

private:
    const MockFactory<RestClient>::Creator m_previous;
};

#endif // EXCHANGEWATCH_H
