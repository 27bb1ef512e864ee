#include "shell/low_memory.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <memory>

#include "imaging/image_table.h"

namespace kavio::shell {

bool LowMemoryQuestion::operator()(std::size_t) {
    // Only the GUI thread may show a window; a worker would deadlock or crash.
    if (QThread::currentThread() != qApp->thread()) return false;
    ++asked_;
    if (ask) return ask();
    const QMessageBox::StandardButton answer =
        QMessageBox::critical(parent_, QString::fromLatin1(imaging::kLowMemoryTitle),
                              QString::fromLatin1(imaging::kLowMemoryQuestion), QMessageBox::Ok | QMessageBox::Cancel);
    // Cancel fails the one operation instead of ending the program: open work stays.
    return answer == QMessageBox::Ok;
}

std::shared_ptr<LowMemoryQuestion> InstallLowMemoryQuestion(imaging::MemoryAccount& memory, QWidget* parent) {
    auto question = std::make_shared<LowMemoryQuestion>(parent);
    memory.SetLowMemoryHandler([question](std::size_t bytes) { return (*question)(bytes); });
    return question;
}

}  // namespace kavio::shell
