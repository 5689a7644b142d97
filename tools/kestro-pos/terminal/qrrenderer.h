#ifndef QRRENDERER_H
#define QRRENDERER_H

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>

/*
 * A QR code for a payload the buyer scans, drawn as text for a terminal (two
 * module rows per line with half blocks) or as an image. Both keep the quiet
 * zone around the symbol that scanners need.
 */
class QrRenderer
{
public:
    explicit QrRenderer(const QString &payload);

    bool isValid() const { return m_width > 0; }
    // Modules per side, without the quiet zone.
    int width() const { return m_width; }
    bool isDark(int x, int y) const;

    // With colours the lines carry ANSI escapes for black on white, whatever the terminal's scheme.
    QStringList terminalLines(bool colours) const;
    QImage image(int pixelsPerModule) const;
    bool savePng(const QString &path, QString *errorString) const;

private:
    static constexpr int quietZone = 4;

    int m_width = 0;
    QVector<bool> m_modules;
};

#endif // QRRENDERER_H
