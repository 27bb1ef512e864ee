// Drives an InstanceServer from the Qt event loop: one socket notifier for the
// listening socket and one per connected client.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <memory>

#include "platform/instance_channel.h"

namespace kavio::shell {

class ChannelNotifier : public QObject {
    Q_OBJECT
public:
    explicit ChannelNotifier(platform::InstanceServer& server, QObject* parent = nullptr);
    ~ChannelNotifier() override;

private:
    void Watch(int fd);
    void Unwatch(int fd);

    platform::InstanceServer& server_;
    std::map<int, QSocketNotifier*> notifiers_;
};

}  // namespace kavio::shell
