// Draws the splash picture (800 x 641 JPEG) and the window icon (PNG, 32 and 64 px)
// of TQ38 Tool. All artwork is drawn here with QPainter; nothing is taken from elsewhere.
//
//   make_artwork <output directory>
//
// Writes splash.jpg, icon32.png and icon64.png. The generated files are committed
// under src/app/resources; run this again only to change the artwork.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cstdio>

namespace {

QFont songFont(int pixelSize, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("宋体"),
                   QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                   QStringLiteral("Noto Serif CJK SC")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFont sansFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// One relay indicator: a lit red LED with a soft glow.
void drawLed(QPainter& p, QPointF c, qreal r, bool lit) {
    if (lit) {
        QRadialGradient glow(c, r * 2.6);
        glow.setColorAt(0, QColor(255, 60, 40, 150));
        glow.setColorAt(1, QColor(255, 60, 40, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, r * 2.6, r * 2.6);
    }
    QRadialGradient g(c - QPointF(r * 0.35, r * 0.35), r * 1.2);
    if (lit) {
        g.setColorAt(0, QColor(255, 220, 210));
        g.setColorAt(0.35, QColor(240, 40, 30));
        g.setColorAt(1, QColor(130, 0, 0));
    } else {
        g.setColorAt(0, QColor(120, 120, 120));
        g.setColorAt(1, QColor(20, 20, 20));
    }
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

// A screw terminal seen from the front.
void drawTerminal(QPainter& p, QRectF r) {
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, QColor(60, 140, 70));
    body.setColorAt(1, QColor(25, 85, 35));
    p.setPen(QPen(QColor(15, 50, 20), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(r, 3, 3);
    const QPointF c = r.center() - QPointF(0, r.height() * 0.12);
    const qreal sr = r.width() * 0.3;
    QRadialGradient screw(c - QPointF(sr * 0.3, sr * 0.3), sr * 1.3);
    screw.setColorAt(0, QColor(245, 245, 245));
    screw.setColorAt(1, QColor(120, 120, 125));
    p.setBrush(screw);
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.drawEllipse(c, sr, sr);
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.drawLine(c - QPointF(sr * 0.7, 0), c + QPointF(sr * 0.7, 0));
    // Wire entry below the screw.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 30, 12));
    p.drawRoundedRect(
        QRectF(r.left() + r.width() * 0.22, r.bottom() - r.height() * 0.3, r.width() * 0.56, r.height() * 0.18), 2, 2);
}

// Splash background: deep blue to teal, with faint circuit traces.
void drawBackground(QPainter& p, const QRect& area) {
    QLinearGradient bg(0, 0, 800, 641);
    bg.setColorAt(0, QColor(10, 32, 72));
    bg.setColorAt(0.55, QColor(18, 70, 120));
    bg.setColorAt(1, QColor(12, 110, 130));
    p.fillRect(area, bg);
    p.setPen(QPen(QColor(120, 200, 255, 38), 2));
    for (int i = 0; i < 14; ++i) {
        const int y = 30 + i * 44;
        QPainterPath trace;
        trace.moveTo(0, y);
        trace.lineTo(120 + (i * 37) % 160, y);
        trace.lineTo(150 + (i * 37) % 160, y + 22);
        trace.lineTo(800, y + 22);
        p.drawPath(trace);
        p.setBrush(QColor(120, 200, 255, 50));
        p.drawEllipse(QPointF(150 + (i * 37) % 160, y + 22), 4, 4);
        p.setBrush(Qt::NoBrush);
    }
}

// The title block at the top of the splash.
void drawTitle(QPainter& p) {
    p.setPen(QColor(255, 255, 255));
    p.setFont(sansFont(84, true));
    p.drawText(QRectF(40, 28, 720, 100), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("TQ38"));
    p.setFont(songFont(40));
    p.setPen(QColor(215, 235, 255));
    p.drawText(QRectF(40, 126, 720, 56), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("开关量模块"));
    p.setFont(sansFont(17));
    p.setPen(QColor(160, 200, 235));
    p.drawText(QRectF(40, 182, 720, 28), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("6 relay outputs  \u00b7  4 digital inputs  \u00b7  Modbus RTU"));
}

// The DIN rail behind the module, and the module's box in a perspective-free
// front view with a soft shadow.
void drawRailAndBox(QPainter& p, const QRectF& box) {
    p.setPen(Qt::NoPen);
    QLinearGradient rail(0, 386, 0, 414);
    rail.setColorAt(0, QColor(190, 195, 200));
    rail.setColorAt(1, QColor(110, 115, 120));
    p.setBrush(rail);
    p.drawRect(QRectF(40, 388, 110, 26));
    p.drawRect(QRectF(650, 388, 110, 26));

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(box.translated(10, 14), 22, 22);
    QLinearGradient shell(box.topLeft(), box.bottomLeft());
    shell.setColorAt(0, QColor(246, 247, 249));
    shell.setColorAt(0.5, QColor(222, 226, 232));
    shell.setColorAt(1, QColor(182, 188, 198));
    p.setBrush(shell);
    p.setPen(QPen(QColor(90, 98, 110), 2));
    p.drawRoundedRect(box, 22, 22);
}

// The front label panel with the relay LEDs K1..K6, alternately lit.
void drawRelayPanel(QPainter& p, const QRectF& box) {
    const QRectF panel(box.left() + 30, box.top() + 80, box.width() - 60, 112);
    QLinearGradient pg(panel.topLeft(), panel.bottomLeft());
    pg.setColorAt(0, QColor(34, 44, 58));
    pg.setColorAt(1, QColor(16, 22, 30));
    p.setBrush(pg);
    p.setPen(QPen(QColor(70, 80, 95), 1.5));
    p.drawRoundedRect(panel, 10, 10);

    p.setFont(sansFont(14, true));
    for (int i = 0; i < 6; ++i) {
        const qreal x = panel.left() + 52 + i * 74;
        drawLed(p, QPointF(x, panel.top() + 40), 12, i % 2 == 0 || i == 3);
        p.setPen(QColor(220, 228, 240));
        p.drawText(QRectF(x - 30, panel.top() + 62, 60, 22), Qt::AlignCenter, QStringLiteral("K%1").arg(i + 1));
    }
    p.setFont(songFont(15));
    p.setPen(QColor(150, 170, 195));
    p.drawText(QRectF(panel.left(), panel.bottom() - 28, panel.width(), 22), Qt::AlignCenter,
               QStringLiteral("继电器输出"));
}

// The brand strip above the panel, with the power LED.
void drawBrandStrip(QPainter& p, const QRectF& box) {
    p.setPen(QColor(40, 60, 90));
    p.setFont(sansFont(30, true));
    p.drawText(QRectF(box.left() + 34, box.top() + 22, 200, 50), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("TQ38"));
    p.setFont(songFont(22));
    p.drawText(QRectF(box.right() - 260, box.top() + 22, 226, 50), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("开关量模块"));
    // Power and RS-485 status LEDs.
    drawLed(p, QPointF(box.left() + 250, box.top() + 47), 6, true);
    p.setPen(QColor(60, 70, 85));
    p.setFont(sansFont(11));
    p.drawText(QRectF(box.left() + 262, box.top() + 38, 40, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("PWR"));
}

// Four input terminals IN1..IN4 along the bottom edge, and the bus terminals.
void drawTerminals(QPainter& p, const QRectF& box) {
    p.setFont(sansFont(13, true));
    for (int i = 0; i < 4; ++i) {
        const QRectF t(box.left() + 42 + i * 56, box.bottom() - 70, 40, 50);
        drawTerminal(p, t);
        p.setPen(QColor(50, 60, 75));
        p.drawText(QRectF(t.left() - 10, t.top() - 22, t.width() + 20, 20), Qt::AlignCenter,
                   QStringLiteral("IN%1").arg(i + 1));
    }
    static const char* const bus[] = {"A", "B", "GND", "+24V"};
    for (int i = 0; i < 4; ++i) {
        const QRectF t(box.right() - 248 + i * 56, box.bottom() - 70, 40, 50);
        drawTerminal(p, t);
        p.setPen(QColor(50, 60, 75));
        p.drawText(QRectF(t.left() - 12, t.top() - 22, t.width() + 24, 20), Qt::AlignCenter,
                   QString::fromLatin1(bus[i]));
    }
}

// The steps draw one after another on the same painter: each may rely on the
// pen, brush and font the one before left.
QImage makeSplash() {
    QImage img(800, 641, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawBackground(p, img.rect());
    drawTitle(p);
    const QRectF box(130, 240, 540, 320);
    drawRailAndBox(p, box);
    drawRelayPanel(p, box);
    drawBrandStrip(p, box);
    drawTerminals(p, box);
    // Foot line.
    p.setPen(QColor(170, 205, 235));
    p.setFont(songFont(20));
    p.drawText(QRectF(40, 584, 720, 40), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("调试软件  V1.0"));
    p.end();
    return img;
}

QImage makeIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // Module body.
    QLinearGradient body(0, 4, 0, 60);
    body.setColorAt(0, QColor(40, 110, 190));
    body.setColorAt(1, QColor(12, 48, 100));
    p.setPen(QPen(QColor(8, 30, 70), 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 5, 58, 54), 9, 9);
    // Six relay LEDs in two rows of three.
    for (int i = 0; i < 6; ++i) {
        const QPointF c(16 + (i % 3) * 16, 19 + (i / 3) * 14);
        drawLed(p, c, 5, i != 4);
    }
    // Four input terminals along the bottom.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        p.setBrush(QColor(90, 200, 110));
        p.drawRoundedRect(QRectF(9 + i * 12, 45, 10, 9), 2, 2);
        p.setBrush(QColor(220, 220, 225));
        p.drawEllipse(QPointF(14 + i * 12, 49.5), 2.5, 2.5);
    }
    p.end();
    return img;
}

}   // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_artwork <output directory>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = makeSplash().save(out.filePath(QStringLiteral("splash.jpg")), "JPEG", 90);
    ok = makeIcon(32).save(out.filePath(QStringLiteral("icon32.png")), "PNG") && ok;
    ok = makeIcon(64).save(out.filePath(QStringLiteral("icon64.png")), "PNG") && ok;
    if (!ok) {
        std::fprintf(stderr, "make_artwork: could not write the artwork\n");
        return 1;
    }
    return 0;
}
