// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the user-interface
// thread, so that a logout or kill closes kavio like Exit, with every save.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace kavio::shell {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; only one watcher may exist at a time.
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    bool ok() const { return notifier_ != nullptr; }

signals:
    void terminationRequested(int signal_number);

private:
    void OnReadable();

    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kavio::shell
