#ifndef PKCS12CONVERTER_H
#define PKCS12CONVERTER_H

#include <QString>

/*
 * Turns the merchant's PKCS#12 file into a PEM file whose private key is
 * encrypted with a pass phrase of the client's, by running the openssl tool
 * directly, without a shell. Both passwords reach the tool only through its
 * environment. The whole conversion, however many runs of the tool it takes,
 * ends within one deadline on the process's MonotonicClock.
 */
class Pkcs12Converter
{
public:
    enum class Outcome { Converted, Failed, TimedOut };

    static constexpr qint64 deadlineMilliseconds = 30000;
    // The variables of the tool's environment that carry the two passwords.
    static const QString importPasswordVariable;
    static const QString exportPassPhraseVariable;

    // Creates the target empty and owner-only, so that the tool writes into a file
    // that nobody else could have opened; an existing file or link at the path is
    // never opened. Returns 0 or the errno of the failure.
    static int reserveTarget(const QString &path);

    Outcome convert(const QString &source, const QString &target, const QString &importPassword,
                    const QString &exportPassPhrase) const;
};

#endif // PKCS12CONVERTER_H
