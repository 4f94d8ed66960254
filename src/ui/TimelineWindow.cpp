/*
 * Lays out the canvas, a row of buttons and a status line, and leaves the view and the following
 * state to the canvas. Buttons call into the canvas, and its signals come back to set the pause
 * button and the status text. Show and hide events start and stop the timer that ticks the canvas.
 * Both exports draw through the canvas's render() into memory and hand the finished bytes to
 * SaveFile; an empty string returned means success.
 */
#include "TimelineWindow.h"

#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#ifdef TQ38_TIMELINE_SVG
#include <QSvgGenerator>
#endif

#include "SaveText.h"
#include "TimelineCanvas.h"
#include "UiText.h"

TimelineWindow::TimelineWindow(const record::Timeline& timeline, QWidget* parent)
    : QWidget(parent, Qt::Window), m_canvas(new TimelineCanvas(timeline, this)), m_present(new QPushButton(this)),
      m_pause(new QPushButton(this)), m_zoomIn(new QPushButton(this)), m_zoomOut(new QPushButton(this)),
      m_png(new QPushButton(this)), m_svg(new QPushButton(this)), m_status(new QLabel(this)), m_timer(new QTimer(this)) {
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_present, m_pause, m_zoomIn, m_zoomOut}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(m_png);
    buttons->addWidget(m_svg);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_canvas, 1);
    layout->addWidget(m_status);
    m_pause->setCheckable(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_status->setWordWrap(true);
    m_svg->setVisible(svgAvailable());

    connect(m_present, &QPushButton::clicked, m_canvas, &TimelineCanvas::goToPresent);
    // toggled also fires when the handler below calls setChecked(), so a pause by key comes back
    // here as setFollowing() with the value just signalled. The circle ends there, because
    // setChecked() emits nothing when the state is unchanged.
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) { m_canvas->setFollowing(!paused); });
    connect(m_canvas, &TimelineCanvas::followingChanged, this, [this](bool following) {
        m_pause->setChecked(!following);
        updateStatus();
    });
    connect(m_zoomIn, &QPushButton::clicked, this, [this] { m_canvas->zoomAroundCursor(1.25); });
    // The reciprocal of the zoom-in factor: 1.25 * 0.8 = 1, so one step each way cancels out.
    connect(m_zoomOut, &QPushButton::clicked, this, [this] { m_canvas->zoomAroundCursor(1 / 1.25); });
    connect(m_png, &QPushButton::clicked, this, [this] { exportWithDialog(false); });
    connect(m_svg, &QPushButton::clicked, this, [this] { exportWithDialog(true); });
    connect(m_canvas, &TimelineCanvas::cursorChanged, this, &TimelineWindow::updateStatus);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &TimelineWindow::refresh);
    // The buttons leave the keys to the traces.
    for (QPushButton* b : {m_present, m_pause, m_zoomIn, m_zoomOut, m_png, m_svg}) b->setFocusPolicy(Qt::TabFocus);
    // Focus given to the window lands on the canvas, whose key handling needs it.
    setFocusProxy(m_canvas);
    resize(960, 520);
    // Comes last because it sets texts on all the widgets and reads the canvas for the status
    // line.
    retranslate();
}

bool TimelineWindow::svgAvailable() {
#ifdef TQ38_TIMELINE_SVG
    return true;
#else
    return false;
#endif
}

void TimelineWindow::retranslate() {
    setWindowTitle(Tq38::tr("时间线"));
    m_present->setText(Tq38::tr("现在 (End)"));
    m_present->setToolTip(Tq38::tr("回到现在, 跟随最新的读数"));
    m_pause->setText(Tq38::tr("暂停跟随 (空格)"));
    m_pause->setToolTip(Tq38::tr("画面停在这里, 记录继续"));
    m_zoomIn->setText(Tq38::tr("放大 (+)"));
    m_zoomOut->setText(Tq38::tr("缩小 (-)"));
    m_png->setText(Tq38::tr("导出 PNG..."));
    m_svg->setText(Tq38::tr("导出 SVG..."));
    m_canvas->setAccessibleName(Tq38::tr("时间线"));
    m_status->setAccessibleName(Tq38::tr("光标处的状态"));
    updateStatus();
}

void TimelineWindow::updateStatus() {
    QString text = m_canvas->cursorText();
    if (!m_canvas->following()) text = Tq38::tr("(已暂停跟随) ") + text;
    m_status->setText(text);
}

void TimelineWindow::refresh() {
    // Ticks first: with no cursor placed, the status text tells the right edge's time, which the
    // tick moves.
    m_canvas->tick();
    updateStatus();
}

void TimelineWindow::showEvent(QShowEvent* e) {
    m_timer->start();
    // The timer stood still while hidden, so without this the old view would stay until the first
    // timeout, 250 ms later.
    refresh();
    QWidget::showEvent(e);
}

void TimelineWindow::hideEvent(QHideEvent* e) {
    m_timer->stop();
    QWidget::hideEvent(e);
}

void TimelineWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(e);
}

QString TimelineWindow::exportPng(const QString& path) const {
    // Each dimension is raised on its own: a 700 x 400 canvas gives an 800 x 400 picture. The new
    // image's pixels are uninitialised, so render() has to cover them all.
    QImage image(m_canvas->size().expandedTo(QSize(800, 360)), QImage::Format_RGB32);
    {
        // The block ends the painter before the image is encoded.
        QPainter p(&image);
        m_canvas->render(p, image.size());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding into memory first means a failure here leaves the file at path untouched.
    if (!image.save(&buffer, "PNG")) return Tq38::tr("无法生成图片");
    return SaveFile(path, bytes.toStdString());
}

QString TimelineWindow::exportSvg(const QString& path) const {
#ifdef TQ38_TIMELINE_SVG
    const QSize size = m_canvas->size().expandedTo(QSize(800, 360));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(Tq38::tr("时间线"));
    svg.setDescription(m_canvas->cursorText());
    {
        // The generator completes the document when its painter ends, so bytes may be read only
        // after this block.
        QPainter p(&svg);
        m_canvas->render(p, size);
    }
    return SaveFile(path, bytes.toStdString());
#else
    (void)path;
    return Tq38::tr("这个版本不能导出 SVG");
#endif
}

void TimelineWindow::exportWithDialog(bool svg) {
    const QString path = svg ? QFileDialog::getSaveFileName(this, Tq38::tr("导出 SVG"), QString(), Tq38::tr("SVG 图片 (*.svg)"))
                             : QFileDialog::getSaveFileName(this, Tq38::tr("导出 PNG"), QString(), Tq38::tr("PNG 图片 (*.png)"));
    // An empty path means the dialog was cancelled, which needs no message.
    if (path.isEmpty()) return;
    const QString why = svg ? exportSvg(path) : exportPng(path);
    if (!why.isEmpty()) QMessageBox::warning(this, windowTitle(), CannotSaveText(path, why));
}
