/*
 * Turns SIGTERM and SIGHUP into a close of the window: the handler writes a byte to a socket pair,
 * and a notifier on the event loop drains it and closes the window if it still exists. Only the
 * first successful call sets this up.
 */
#include "Termination.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>

namespace {

// Write end of the pair; staying -1 until setup succeeds also stops a second setup.
int gWrite = -1;

void OnSignal(int) {
    const char byte = 1;
    // Nothing but a write, which is safe in a handler; a full pipe already says it.
    [[maybe_unused]] ssize_t n = write(gWrite, &byte, 1);
}

}  // namespace

void CloseOnTermination(QWidget* window) {
    int fds[2];
    if (gWrite >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    gWrite = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, window);
    QPointer<QWidget> target(window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [fd = fds[0], target] {
        char drained[16];
        // The nonblocking read empties the pair, so signals that arrived together close once.
        while (read(fd, drained, sizeof drained) > 0) {
        }
        if (target) target->close();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume rather than fail.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}
