#include "XDesktop.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
#include <vector>

namespace {

pid_t g_xvfb = 0;
pid_t g_wm = 0;
QString g_wmName;

// In a child: it ends when the test program ends, whichever way that happens.
void endWithParent() {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}

xcb_connection_t* conn() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow() {
    xcb_connection_t* c = conn();
    if (!c) return 0;
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = conn();
    if (!c) return XCB_ATOM_NONE;
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

QString atomName(xcb_atom_t a) {
    xcb_connection_t* c = conn();
    if (!c) return QString();
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    if (!r) return QString();
    const QString n = QString::fromLatin1(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
    free(r);
    return n;
}

// Parent of w and, in order from the bottom, the root's children.
xcb_window_t parentOf(xcb_window_t w, std::vector<xcb_window_t>* children = nullptr) {
    xcb_connection_t* c = conn();
    if (!c) return 0;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (!r) return 0;
    const xcb_window_t p = r->parent;
    if (children) {
        const xcb_window_t* k = xcb_query_tree_children(r);
        children->assign(k, k + xcb_query_tree_children_length(r));
    }
    free(r);
    return p;
}

// 0 without an X connection (the offscreen platform): every query below then
// answers "nothing" instead of talking to a connection that does not exist.
xcb_window_t clientWindow(const QWidget* w) {
    return (conn() && w && w->internalWinId()) ? static_cast<xcb_window_t>(w->internalWinId()) : 0;
}

}   // namespace

namespace {

// Starts a program with its arguments (ending with nullptr) in a child whose
// output goes nowhere and which ends with the test; keepFd stays open in it.
pid_t spawn(const QByteArray& path, std::vector<const char*> argv, int keepFd = -1) {
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    endWithParent();
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd && fd != null) ::close(fd);
    ::execv(path.constData(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
}

// SIGTERM, then SIGKILL after deadlineMs; true when it ended on SIGTERM in time.
bool terminate(pid_t& pid, int deadlineMs) {
    if (pid <= 0) return true;
    ::kill(pid, SIGTERM);
    QElapsedTimer t;
    t.start();
    bool ended = false;
    while (!(ended = ::waitpid(pid, nullptr, WNOHANG) == pid) && t.elapsed() < deadlineMs) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 10);
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = 0;
    return ended;
}

// Waits, up to deadlineMs, until a window manager manages the screen: it holds
// WM_S0, the selection of screen 0 (ICCCM), and it has mapped a window of ours
// (it handles map requests: it has finished starting; a window mapped before
// that may never appear). Wakes on the X events and looks again every 100 ms.
bool waitForWindowManager(const QByteArray& display, pid_t wm, int deadlineMs) {
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 5, "WM_S0"), nullptr);
    const xcb_atom_t sel = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
    const xcb_window_t probe = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    QElapsedTimer t;
    t.start();
    bool owned = false, mapped = false;
    qint64 requestedAt = -1;
    while (!mapped && t.elapsed() < deadlineMs && ::waitpid(wm, nullptr, WNOHANG) == 0) {
        if (!owned) {
            xcb_get_selection_owner_reply_t* r =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
            owned = r && r->owner != XCB_WINDOW_NONE;
            free(r);
        }
        // The map request goes to the window manager. One that comes while it
        // is still starting may be dropped (openbox): it is asked again.
        if (owned && (requestedAt < 0 || t.elapsed() - requestedAt >= 500)) {
            xcb_map_window(c, probe);
            requestedAt = t.elapsed();
        }
        xcb_flush(c);
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, 100);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) mapped = true;
            free(e);
        }
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return mapped;
}

}   // namespace

bool XDesktop::start(const QString& wm, int deadlineMs) {
    const QByteArray xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toLocal8Bit();
    if (xvfb.isEmpty()) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // Xvfb writes the number of the free display it took once it accepts clients.
    const QByteArray fd = QByteArray::number(fds[1]);
    const pid_t pid =
        spawn(xvfb, {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    QByteArray number;
    char ch;
    while (pid > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;   // ends when it is ready or gone
    ::close(fds[0]);
    if (pid <= 0) return false;
    if (number.trimmed().isEmpty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    g_xvfb = pid;
    const QByteArray display = ":" + number.trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (wm.isEmpty()) return true;
    const QByteArray path = QStandardPaths::findExecutable(wm).toLocal8Bit();
    if (path.isEmpty()) return false;
    // No session bus or session manager for it to look for.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("SESSION_MANAGER");
    const QByteArray name = wm.toLocal8Bit();
    g_wm = spawn(path, {name.constData(), "--sm-disable"});
    if (g_wm <= 0 || !waitForWindowManager(display, g_wm, deadlineMs)) return false;
    g_wmName = wm;
    return true;
}

bool XDesktop::isInstalled(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

bool XDesktop::haveDisplay() { return g_xvfb > 0 && conn(); }

QString XDesktop::windowManager() { return g_wm > 0 ? g_wmName : QString(); }   // empty until it manages the screen

bool XDesktop::stop(int deadlineMs) {
    const bool wmEnded = terminate(g_wm, deadlineMs);
    terminate(g_xvfb, deadlineMs);
    return wmEnded;
}

std::uint32_t XDesktop::outerWindow(const QWidget* w) {
    xcb_window_t win = clientWindow(w);
    const xcb_window_t root = rootWindow();
    if (!win || !root) return 0;
    for (int depth = 0; depth < 16; ++depth) {
        const xcb_window_t p = parentOf(win);
        if (!p) return 0;
        if (p == root) return win;
        win = p;
    }
    return 0;
}

bool XDesktop::viewable(const QWidget* w) {
    const xcb_window_t outer = outerWindow(w);
    if (!outer) return false;
    xcb_connection_t* c = conn();
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, outer), nullptr);
    const bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    free(r);
    return v;
}

bool XDesktop::stackedAbove(const QWidget* a, const QWidget* b) {
    const xcb_window_t oa = outerWindow(a), ob = outerWindow(b);
    std::vector<xcb_window_t> children;
    parentOf(rootWindow(), &children);
    int ia = -1, ib = -1;
    for (int i = 0; i < int(children.size()); ++i) {
        if (children[i] == oa) ia = i;
        if (children[i] == ob) ib = i;
    }
    return ia >= 0 && ib >= 0 && ia > ib;
}

QRect XDesktop::outerGeometry(const QWidget* w) {
    const xcb_window_t outer = outerWindow(w);
    if (!outer) return QRect();
    xcb_connection_t* c = conn();
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, outer), nullptr);
    if (!r) return QRect();
    const QRect g(r->x, r->y, r->width, r->height);
    free(r);
    return g;
}

QRect XDesktop::visibleFrame(const QWidget* w) {
    const xcb_window_t win = clientWindow(w);
    if (!win) return QRect();
    xcb_connection_t* c = conn();
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, rootWindow(), 0, 0), nullptr);
    QRect frame;
    if (g && t) frame = QRect(t->dst_x, t->dst_y, g->width, g->height);
    free(g);
    free(t);
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, win, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (frame.isValid() && r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(r));   // left, right, top, bottom
        frame.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    }
    free(r);
    return frame;
}

void XDesktop::click(const QPoint& global) {
    xcb_connection_t* c = conn();
    if (!c) return;
    const xcb_window_t root = rootWindow();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(global.x()),
                        std::int16_t(global.y()), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_flush(c);
}

QStringList XDesktop::atomList(const QWidget* w, const char* property) {
    QStringList out;
    const xcb_window_t win = clientWindow(w);
    if (!win) return out;
    xcb_connection_t* c = conn();
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, win, atom(property), XCB_ATOM_ATOM, 0, 64), nullptr);
    if (r && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n; ++i) out << atomName(atoms[i]);
    }
    free(r);
    return out;
}
