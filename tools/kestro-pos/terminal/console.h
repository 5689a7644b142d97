#ifndef CONSOLE_H
#define CONSOLE_H

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

class PaymentProcessingAnswer;

/*
 * Where kestro-pos talks to the cashier: answers as readable lines or, for
 * scripts, as one JSON object per line; a progress line that rewrites itself
 * on a terminal; errors on standard error. In JSON mode standard output holds
 * nothing but JSON lines.
 */
class Console
{
public:
    explicit Console(bool json);
    ~Console();

    bool isJson() const { return m_json; }
    bool isTerminal() const { return m_terminal; }

    // One answer of the plugin to the named operation.
    void answer(const QString &operation, const PaymentProcessingAnswer &answer);
    // Dropped in text mode.
    void json(const QJsonObject &object);
    // Text for people; dropped in JSON mode.
    void line(const QString &text = QString());
    void lines(const QStringList &texts);
    void progress(const QString &text);
    void endProgress();
    void error(const QString &text);

    static QJsonObject toJson(const QString &operation, const PaymentProcessingAnswer &answer);

private:
    const bool m_json;
    const bool m_terminal;
    bool m_progressShown = false;
    QTextStream m_out;
    QTextStream m_err;
};

#endif // CONSOLE_H
