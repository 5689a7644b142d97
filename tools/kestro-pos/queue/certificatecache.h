#ifndef CERTIFICATECACHE_H
#define CERTIFICATECACHE_H

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

class CertificateConverter;

/*
 * The client certificates of one delivery run, each converted once: messages
 * that name the same PKCS#12 file and password share one PEM file, and with
 * it the HTTP client's connection to the bank. A failed conversion is
 * remembered too, so that it is not retried for every message. The PEM files
 * go away with the cache.
 */
class CertificateCache
{
public:
    CertificateCache();
    ~CertificateCache();

    CertificateCache(const CertificateCache &) = delete;
    CertificateCache &operator=(const CertificateCache &) = delete;

    // The converted certificate for the file and password, converted on first use; null with the reason when
    // that conversion failed.
    const CertificateConverter *get(const QString &pkcs12Path, const QString &password, QString *failure);
    int conversions() const { return int(m_entries.size()); }

private:
    struct Entry
    {
        std::unique_ptr<CertificateConverter> converter;
        bool converted = false;
    };

    std::map<QByteArray, Entry> m_entries;
};

#endif // CERTIFICATECACHE_H
