/*
 * Encodes a payload once, on construction, into a square grid of modules, which then serves both
 * the terminal drawing and the image. A payload that makes no symbol leaves the width at 0, which
 * is what isValid() tests. Both outputs read the grid through isDark().
 */
#include "terminal/qrrenderer.h"

#include <QImageWriter>

#include <qrencode.h>

#include <memory>

QrRenderer::QrRenderer(const QString &payload, Level level)
{
    const QByteArray bytes = payload.toUtf8();
    // Refused before encoding: the encoder would only find out after work that grows with the payload.
    if (bytes.isEmpty() || bytes.size() > maximumPayloadBytes)
        return;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          level == Low ? QR_ECLEVEL_L : QR_ECLEVEL_M),
        &QRcode_free);
    // A payload within the byte limit can still be too long for level Medium, and then there is no
    // symbol.
    if (!code)
        return;

    m_width = code->width;
    m_modules.resize(m_width * m_width);
    // Only the lowest bit of a libqrencode module tells dark from light; the other bits describe
    // its role in the symbol.
    for (int i = 0; i < m_modules.size(); ++i)
        m_modules[i] = code->data[i] & 1;
}

bool QrRenderer::isDark(int x, int y) const
{
    // Coordinates outside the symbol count as light, so terminalLines() can walk through the quiet
    // zone without bounds checks of its own.
    if (x < 0 || y < 0 || x >= m_width || y >= m_width)
        return false;
    return m_modules.at(y * m_width + x);
}

QStringList QrRenderer::terminalLines(bool colours) const
{
    static const QString blocks[4] = {QStringLiteral(" "), QStringLiteral("\u2580"), QStringLiteral("\u2584"),
                                      QStringLiteral("\u2588")};
    const QString begin = colours ? QStringLiteral("\x1b[30;107m") : QString();
    const QString end = colours ? QStringLiteral("\x1b[0m") : QString();

    QStringList lines;
    if (!isValid())
        return lines;
    // Each line covers rows y and y + 1. A symbol of width 21 runs from -4 to 24, giving 15 lines
    // of 29 columns; the last line's lower half lies outside and stays light.
    for (int y = -quietZone; y < m_width + quietZone; y += 2) {
        QString line = begin;
        for (int x = -quietZone; x < m_width + quietZone; ++x)
            line += blocks[(isDark(x, y) ? 1 : 0) | (isDark(x, y + 1) ? 2 : 0)];
        lines.append(line + end);
    }
    return lines;
}

QImage QrRenderer::image(int pixelsPerModule) const
{
    const int side = (m_width + 2 * quietZone) * pixelsPerModule;
    QImage picture(side, side, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (!isDark(x, y))
                continue;
            // Rows are fetched one at a time through scanLine() because QImage may pad them to a
            // 32-bit boundary.
            for (int dy = 0; dy < pixelsPerModule; ++dy) {
                uchar *row = picture.scanLine((y + quietZone) * pixelsPerModule + dy);
                memset(row + (x + quietZone) * pixelsPerModule, 0, pixelsPerModule);
            }
        }
    }
    return picture;
}

bool QrRenderer::savePng(const QString &path, QString *errorString) const
{
    QImageWriter writer(path, "png");
    if (writer.write(image(8)))
        return true;
    *errorString = QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
    return false;
}
