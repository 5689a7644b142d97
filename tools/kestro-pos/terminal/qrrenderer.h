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
    // Error correction: Medium restores 15 % of a damaged symbol, Low 7 % in a smaller one.
    enum Level { Medium, Low };

    // The most a QR code holds as bytes (version 40 at level Low); a longer payload makes no symbol.
    static constexpr int maximumPayloadBytes = 2953;

    explicit QrRenderer(const QString &payload, Level level = Medium);

    bool isValid() const { return m_width > 0; }
    // Modules per side, without the quiet zone.
    int width() const { return m_width; }
    bool isDark(int x, int y) const;

    // With colours the lines carry ANSI escapes for black on white, whatever the terminal's scheme.
    QStringList terminalLines(bool colours) const;
    // Characters per line of terminalLines().
    int terminalColumns() const { return m_width + 2 * quietZone; }
    QImage image(int pixelsPerModule) const;
    bool savePng(const QString &path, QString *errorString) const;

private:
    static constexpr int quietZone = 4;

    int m_width = 0;
    QVector<bool> m_modules;
};

#endif // QRRENDERER_H
