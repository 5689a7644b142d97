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
    // Far more than any PKCS#12 file holds; it keeps a device or a huge file out.
    static constexpr qint64 maximumSourceSize = 1024 * 1024;
    // The variables of the tool's environment that carry the two passwords.
    static const QString importPasswordVariable;
    static const QString exportPassPhraseVariable;

    // Creates the target empty and owner-only, so that the tool writes into a file
    // that nobody else could have opened; an existing file or link at the path is
    // never opened. Returns 0 or the errno of the failure.
    static int reserveTarget(const QString &path);
    // A readable regular file of at most maximumSourceSize, judged from its metadata and
    // never by opening it, so that a FIFO cannot hold the caller.
    static bool isConvertible(const QString &source);

    // With failure given, a failed conversion leaves there why, in the tool's own words
    // (the first line of its error output) or as the reason it could not be started.
    Outcome convert(const QString &source, const QString &target, const QString &importPassword,
                    const QString &exportPassPhrase, QString *failure = nullptr) const;
};

#endif // PKCS12CONVERTER_H
