#ifndef PRIVATETEMPORARYFOLDER_H
#define PRIVATETEMPORARYFOLDER_H

#include <QString>

/*
 * The temporary folder of one kestro-pos run: "run-XXXXXX" inside a folder of
 * the user's own, "kestro-pos-UID" in the temporary folder found at start,
 * which only the user can enter. TMPDIR names it for the run and its children,
 * so the plugin's PEM file and kestro-pos's own conversions land there. A run
 * holds a lock on its folder while it lives; what a killed run left behind,
 * with nobody holding its lock, goes at the next start.
 */
class PrivateTemporaryFolder
{
public:
    PrivateTemporaryFolder();
    ~PrivateTemporaryFolder();

    PrivateTemporaryFolder(const PrivateTemporaryFolder &) = delete;
    PrivateTemporaryFolder &operator=(const PrivateTemporaryFolder &) = delete;

    // Makes the folders, removes the leftovers and sets TMPDIR; false with errorString() when it cannot.
    bool open();
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &error);
    void removeLeftovers(const QString &userFolder) const;
    bool lockRun(const QString &runFolder);

    QString m_runFolder;
    QString m_error;
    int m_lock = -1;
};

#endif // PRIVATETEMPORARYFOLDER_H
