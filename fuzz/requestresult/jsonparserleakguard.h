#ifndef JSONPARSERLEAKGUARD_H
#define JSONPARSERLEAKGUARD_H

#include <QByteArray>

/*
 * Keeps the leak checker away from one fuzz input that may trip a leak of Qt's
 * own JSON parser: Qt 5.15 drops the earlier value of a repeated object member
 * without releasing it when that value is an array or an object. While a guard
 * made for such a text lives, what the thread allocates is not reported as
 * leaked; for any other text the guard does nothing, so every leak of our own
 * code is still found.
 */
class JsonParserLeakGuard
{
public:
    explicit JsonParserLeakGuard(const QByteArray &json);
    ~JsonParserLeakGuard();

    JsonParserLeakGuard(const JsonParserLeakGuard &) = delete;
    JsonParserLeakGuard &operator=(const JsonParserLeakGuard &) = delete;

    // True when some object of the text may hold one member twice; a member name
    // written with escapes counts as possibly repeated.
    static bool mayRepeatMember(const QByteArray &json);

private:
    const bool m_paused;
};

#endif // JSONPARSERLEAKGUARD_H
