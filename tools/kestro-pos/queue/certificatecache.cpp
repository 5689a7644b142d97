/*
 * Converts a PKCS#12 file at the first request for its path and password and answers later
 * requests for that pair from a map.
 */
#include "queue/certificatecache.h"

#include "bank/certificateconverter.h"

#include <QCryptographicHash>

namespace {

// The password is kept only as a digest, beside the file name it goes with.
QByteArray keyOf(const QString &pkcs12Path, const QString &password)
{
    // The digest has 32 bytes for any password, so it cannot run into the path behind it.
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256) + pkcs12Path.toUtf8();
}

} // namespace

CertificateCache::CertificateCache() = default;

CertificateCache::~CertificateCache() = default;

const CertificateConverter *CertificateCache::get(const QString &pkcs12Path, const QString &password,
                                                  QString *failure)
{
    const QByteArray key = keyOf(pkcs12Path, password);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        Entry entry;
        entry.converter = std::make_unique<CertificateConverter>();
        entry.converted = entry.converter->convert(pkcs12Path, password);
        // The entry goes in whether or not the conversion worked; the code below reads both
        // results from it.
        found = m_entries.emplace(key, std::move(entry)).first;
    }
    if (found->second.converted)
        return found->second.converter.get();
    *failure = found->second.converter->errorString();
    return nullptr;
}
