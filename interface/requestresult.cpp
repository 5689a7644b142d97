/*
 * Keeps the bank's reply as raw JSON and reads each field out of it on demand. The order's state
 * comes from a value set on the result or, failing that, from the reply's text matched against a
 * table. A field that is absent or not a string reads as an empty string, so callers get no
 * separate sign of a missing one.
 */
#include "interface/requestresult.h"

#include <QJsonValue>

namespace {

struct StateText
{
    OrderState state;
    const char *text;
};

// In the order in which the texts are compared.
const StateText stateTexts[] = {
    {OrderState::Paid, "PAID"},
    {OrderState::Created, "CREATED"},
    {OrderState::Reversed, "REVERSED"},
    {OrderState::Refunded, "REFUNDED"},
    {OrderState::Revoked, "REVOKED"},
    {OrderState::Declined, "DECLINED"},
    {OrderState::Expired, "EXPIRED"},
    {OrderState::Authorized, "AUTHORIZED"},
    {OrderState::Confirmed, "CONFIRMED"},
    {OrderState::OnPayment, "ON_PAYMENT"},
};

} // namespace

void RequestResult::setState(OrderState value)
{
    state = value;
}

OrderState RequestResult::getState() const
{
    // Undefined doubles as "not set", so setting it hands the answer back to the reply.
    if (state != OrderState::Undefined)
        return state;
    // The presence of order_state decides, not its value: when it is there but empty, order_status
    // is not consulted and the state is Undefined.
    const QString field = response.contains(QLatin1String("order_state")) ? QStringLiteral("order_state")
                                                                          : QStringLiteral("order_status");
    return getStateFromStr(response.value(field).toString().toUpper());
}

bool RequestResult::checkState(const QList<OrderState> &states) const
{
    return states.contains(getState());
}

OrderState RequestResult::getStateFromStr(const QString &text)
{
    // The match is exact and case-sensitive: "PAID" gives Paid, while "paid" gives Undefined
    // unless the caller upper-cases it first, as getState does.
    for (const StateText &entry : stateTexts) {
        if (text == QLatin1String(entry.text))
            return entry.state;
    }
    return OrderState::Undefined;
}

QString RequestResult::getOrderId() const
{
    return response.value(QLatin1String("order_id")).toString();
}

QString RequestResult::getOperationId() const
{
    return response.value(QLatin1String("operation_id")).toString();
}

QString RequestResult::getAuthCode() const
{
    return response.value(QLatin1String("auth_code")).toString();
}

QString RequestResult::getRrn() const
{
    return response.value(QLatin1String("rrn")).toString();
}

QString RequestResult::getQrCode() const
{
    return response.value(QLatin1String("order_form_url")).toString();
}

bool RequestResult::operator==(const RequestResult &other) const
{
    // Compares the stored state, not getState(), so a result with Paid set differs from one that
    // only reads PAID from the same reply.
    return success == other.success && networkError == other.networkError && unsettled == other.unsettled
        && errorCode == other.errorCode
        && message == other.message && response == other.response && state == other.state;
}
