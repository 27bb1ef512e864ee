/*
 * Bridges the instance server's file descriptors into the Qt event loop. The server's add and
 * remove hooks create or retire one read notifier per descriptor, and each notifier's activation
 * hands its descriptor back to the server's OnReadable.
 */
#include "shell/channel_notifier.h"

namespace kavio::shell {

ChannelNotifier::ChannelNotifier(platform::InstanceServer& server, QObject* parent) : QObject(parent), server_(server) {
    server_.on_client_added = [this](int fd) { Watch(fd); };
    server_.on_client_removed = [this](int fd) { Unwatch(fd); };
    // A negative listen descriptor means there is no listening socket, so none is watched.
    if (server_.ListenFd() >= 0) Watch(server_.ListenFd());
}

ChannelNotifier::~ChannelNotifier() {
    server_.on_client_added = nullptr;
    server_.on_client_removed = nullptr;
    for (auto& [fd, n] : notifiers_) delete n;
}

void ChannelNotifier::Watch(int fd) {
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read);
    notifiers_[fd] = n;
    connect(n, &QSocketNotifier::activated, this, [this, fd] { server_.OnReadable(fd); });
}

void ChannelNotifier::Unwatch(int fd) {
    auto it = notifiers_.find(fd);
    if (it == notifiers_.end()) return;
    // The notifier may be the one whose signal is running: disable it now, delete it later.
    it->second->setEnabled(false);
    it->second->deleteLater();
    notifiers_.erase(it);
}

}  // namespace kavio::shell
