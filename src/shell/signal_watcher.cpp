/*
 * Uses a self-pipe. The handler writes each signal number as one byte into a non-blocking pipe,
 * and a socket notifier on the read end emits terminationRequested for every byte on the Qt event
 * loop. The destructor restores default handling before closing the pipe.
 */
#include "shell/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kavio::shell {

namespace {

// The write end of the self-pipe; a signal handler can reach nothing else.
volatile sig_atomic_t g_write_fd = -1;

extern "C" void OnSignal(int number) {
    // errno is restored because write may change it under the interrupted code.
    const int saved = errno;
    if (g_write_fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] ssize_t n = ::write(g_write_fd, &byte, 1);
    }
    errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    // A second watcher, or a failed pipe2, leaves this one inactive, and ok() then reports false.
    if (g_write_fd >= 0 || ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_write_fd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by these signals are restarted instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

SignalWatcher::~SignalWatcher() {
    if (fds_[0] < 0) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) ::sigaction(s, &sa, nullptr);
    // Default handling is back before the descriptor is cleared and the pipe closed.
    g_write_fd = -1;
    notifier_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void SignalWatcher::OnReadable() {
    unsigned char bytes[16];
    // Reads up to 16 bytes each time and emits once per byte; a failed read returns -1 and emits
    // nothing.
    ssize_t n = ::read(fds_[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) emit terminationRequested(bytes[i]);
}

}  // namespace kavio::shell
