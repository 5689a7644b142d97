/*
 * Checks the QR code that QrRenderer builds from a text, as a grid of modules, as lines for a
 * terminal and as a picture. The grid is tested first against the fixed features of a QR symbol;
 * isDark then serves as the reference for the characters and pixels. Its coordinates start at the
 * symbol itself, while the drawn forms add a light border, so the tests shift by quietZone. The
 * remaining tests cover an empty payload and writing a PNG file.
 */
#include "terminal/qrrenderer.h"

#include <QtTest>

class tst_QrRenderer : public QObject
{
    Q_OBJECT

private slots:
    void symbol_data();
    void symbol();
    void terminalLines_data();
    void terminalLines();
    void image_data();
    void image();
    void emptyPayload();
    void savePng();

private:
    // Not a slot, so QtTest does not run it as a test; three _data slots call it to share the same
    // rows.
    void payloads();
};

namespace {

constexpr int quietZone = 4;

// The three finder patterns: a dark 7x7 ring, a light ring inside it and a dark 3x3 centre.
bool hasFinderAt(const QrRenderer &code, int left, int top)
{
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Distance to the nearest edge: 0 is the outer ring, 1 the light ring, 2 and 3 the
            // centre. For x = 1, y = 3 it is 1, so the module must be light.
            const int ring = qMin(qMin(x, y), qMin(6 - x, 6 - y));
            if (code.isDark(left + x, top + y) != (ring != 1))
                return false;
        }
    }
    return true;
}

} // namespace

void tst_QrRenderer::payloads()
{
    QTest::addColumn<QString>("payload");

    QTest::newRow("short") << "A";
    QTest::newRow("bank payload")
        << "https://qr.example.invalid/AS104F6801W4QYFXHOU2Q7GWQ65KK4ZH?type=02&bank=100000000111&sum=12345&cur=RUB";
    QTest::newRow("Cyrillic") << QString::fromUtf8("Плати QR: оплата 123.45");
    QTest::newRow("long") << QString(600, QLatin1Char('x'));
}

void tst_QrRenderer::symbol_data()
{
    payloads();
}

void tst_QrRenderer::symbol()
{
    QFETCH(QString, payload);

    const QrRenderer code(payload);
    QVERIFY(code.isValid());
    // QR symbols measure 21, 25, 29 and so on up, in steps of four modules.
    QCOMPARE((code.width() - 21) % 4, 0);
    QVERIFY(hasFinderAt(code, 0, 0));
    QVERIFY(hasFinderAt(code, code.width() - 7, 0));
    QVERIFY(hasFinderAt(code, 0, code.width() - 7));
    // The fourth corner has no finder pattern, which is how a reader tells which way up the symbol
    // is.
    QVERIFY(!hasFinderAt(code, code.width() - 7, code.width() - 7));
    // Positions just outside the grid have to count as light instead of reading past its edge.
    QVERIFY(!code.isDark(-1, 0));
    QVERIFY(!code.isDark(0, code.width()));
}

void tst_QrRenderer::terminalLines_data()
{
    payloads();
}

void tst_QrRenderer::terminalLines()
{
    QFETCH(QString, payload);

    const QrRenderer code(payload);
    const int side = code.width() + 2 * quietZone;
    const QStringList lines = code.terminalLines(false);
    // The side is always odd, so the division rounds up: 21 modules and the border make 29 rows
    // and 15 lines, the last with a single row.
    QCOMPARE(lines.size(), (side + 1) / 2);
    for (const QString &line : lines)
        QCOMPARE(line.size(), side);
    QCOMPARE(lines.first(), QString(side, QLatin1Char(' ')));
    QCOMPARE(lines.last(), QString(side, QLatin1Char(' ')));

    // Each character stands for two module rows: upper half, lower half, both or neither.
    const int row = quietZone;
    const int line = row / 2;
    for (int x = 0; x < code.width(); ++x) {
        const bool upper = code.isDark(x, row - quietZone - (row % 2));
        const bool lower = code.isDark(x, row - quietZone - (row % 2) + 1);
        const QChar expected = upper && lower ? QChar(0x2588) : upper ? QChar(0x2580) : lower ? QChar(0x2584) : QChar(' ');
        QCOMPARE(lines.at(line).at(x + quietZone), expected);
    }

    const QStringList coloured = code.terminalLines(true);
    QCOMPARE(coloured.size(), lines.size());
    // Sets black on bright white, so dark modules stay dark whatever colours the terminal uses;
    // the reset at the end keeps them from spilling over.
    QVERIFY(coloured.first().startsWith(QLatin1String("\x1b[30;107m")));
    QVERIFY(coloured.first().endsWith(QLatin1String("\x1b[0m")));
}

void tst_QrRenderer::image_data()
{
    payloads();
}

void tst_QrRenderer::image()
{
    QFETCH(QString, payload);

    const QrRenderer code(payload);
    const int scale = 3;
    const QImage picture = code.image(scale);
    QCOMPARE(picture.width(), (code.width() + 2 * quietZone) * scale);
    QCOMPARE(picture.height(), picture.width());
    for (int y = 0; y < code.width(); ++y) {
        for (int x = 0; x < code.width(); ++x) {
            // The added 1 hits the middle of a 3 by 3 square: module 0 covers pixels 12 to 14, and
            // 13 is read.
            const QRgb pixel = picture.pixel((x + quietZone) * scale + 1, (y + quietZone) * scale + 1);
            QCOMPARE(qGray(pixel), code.isDark(x, y) ? 0 : 255);
        }
    }
    QCOMPARE(qGray(picture.pixel(0, 0)), 255);
}

void tst_QrRenderer::emptyPayload()
{
    // The braces matter: with round brackets this line would declare a function.
    const QrRenderer code{QString()};
    QVERIFY(!code.isValid());
    QVERIFY(code.terminalLines(false).isEmpty());
}

void tst_QrRenderer::savePng()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QrRenderer code(QStringLiteral("https://qr.example.invalid/1"));

    const QString path = directory.filePath(QStringLiteral("code.png"));
    QString reason;
    QVERIFY2(code.savePng(path, &reason), qPrintable(reason));
    const QImage written(path);
    QCOMPARE(written.size(), code.image(8).size());
    // Comparing images also compares their formats, and a PNG may be loaded in another one, so it
    // is converted first.
    QCOMPARE(written.convertToFormat(QImage::Format_Grayscale8), code.image(8));

    QVERIFY(!code.savePng(directory.filePath(QStringLiteral("missing/code.png")), &reason));
    QVERIFY(reason.contains(QLatin1String("missing/code.png")));
}

QTEST_APPLESS_MAIN(tst_QrRenderer)
#include "tst_qrrenderer.moc"
