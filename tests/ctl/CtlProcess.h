#pragma once
// Real-time helpers for tq38ctl tests: the simulated module (SimProcess), a
// silent pseudo-terminal (TestPty), and tq38ctl runs (optionally as an unprivileged user
// when the test runs as root).
#include "Pty.h"
#include "SimProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

inline QString binDir() { return qEnvironmentVariable("TQ38_BIN_DIR"); }

// Generous reply timeout for machines under load; the default (and a gateway's
// own 100 ms) is tested on its own.
inline const QString kTimeout = "2000";

struct CtlRun {
    int exit = -1;
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    QString errText() const { return QString::fromLocal8Bit(err); }
    QString outText() const { return QString::fromLocal8Bit(out); }
};

// Runs tq38ctl with args; ports: TQ38_PORTS for the run ("" leaves it unset).
inline CtlRun runCtl(const QStringList& args, const QString& ports = QString(), int deadlineMs = 120000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!ports.isEmpty()) env.insert("TQ38_PORTS", ports);
    p.setProcessEnvironment(env);
    p.start(binDir() + "/tq38ctl", args);
    CtlRun r;
    if (!p.waitForStarted(10000)) return r;
    p.waitForFinished(deadlineMs);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Runs tq38ctl as user and group 65534 in a forked child (the test runs as root).
inline CtlRun runCtlUnprivileged(const QStringList& args, const QString& ports) {
    CtlRun r;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
    const QByteArray program = (binDir() + "/tq38ctl").toLocal8Bit();
    QList<QByteArray> argv8{program};
    for (const auto& a : args) argv8 << a.toLocal8Bit();
    QByteArray portsEnv = ("TQ38_PORTS=" + ports).toLocal8Bit();
    std::vector<char*> av;   // built before fork: the child only makes system calls
    for (auto& a : argv8) av.push_back(a.data());
    av.push_back(nullptr);
    char* envp[] = {portsEnv.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        execve(program.constData(), av.data(), envp);
        _exit(98);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    QElapsedTimer t;
    t.start();
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && t.elapsed() < 60000) {
        if (poll(fds, 2, 1000) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<int>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
    return r;
}
