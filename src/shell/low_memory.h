// The question asked when the image engine cannot get memory for a picture:
// OK tries the same allocation again, Cancel lets the operation fail and
// report it. Worker threads never put up a window; their allocation fails
// at once and the picture is tried again later.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>

namespace kavio::imaging {
class MemoryAccount;
}  // namespace kavio::imaging

namespace kavio::shell {

class LowMemoryQuestion {
public:
    explicit LowMemoryQuestion(QWidget* parent) : parent_(parent) {}
    // The handler the memory account calls: true asks for a retry.
    bool operator()(std::size_t bytes);
    // Tests answer in place of the message box.
    std::function<bool()> ask;
    int asked() const { return asked_; }

private:
    QPointer<QWidget> parent_;
    int asked_ = 0;
};

// Makes the account ask through a question that lives as long as the account
// holds it; the caller may keep it to answer in tests.
std::shared_ptr<LowMemoryQuestion> InstallLowMemoryQuestion(imaging::MemoryAccount& memory, QWidget* parent);

}  // namespace kavio::shell
