// A scanner session: device list, the options a scan needs, and the transfer
// of every pending page into our picture layout. The scanner library and its
// backends run in a helper process (kavio-scan-helper): a backend that hangs
// or crashes, or whose reader thread is killed holding a lock, cannot take
// the program with it. A helper that stops answering is killed and started
// again with the device and options it had.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "acquire/frame_area.h"
#include "acquire/helper/scan_wire.h"
#include "acquire/helper_process.h"
#include "acquire/scan_page.h"
#include "acquire/scan_types.h"
#include "imaging/image_table.h"

namespace kavio::acquire {

struct ScannerSetup {
    std::string library = "libsane.so.1";  // the scanner library the helper loads
    std::string helper;                    // empty: FindScanHelper()
};

// Receives each page as it completes; returning false stops the batch.
using PageSink = std::function<bool(ScannedPage& page)>;

class Scanner {
public:
    // Nothing starts here: the helper starts at the first call that needs it.
    explicit Scanner(ScannerSetup setup = {});
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    ~Scanner();

    // Lists the devices (slow with many backends: call it off the UI thread).
    ScanOutcome ListDevices(std::vector<ScanDevice>* out);
    // Opens name; an empty name takes SANE_DEFAULT_DEVICE, else the first device.
    ScanOutcome Open(const std::string& name);
    void Close();
    bool is_open() const { return !device_.empty(); }
    const std::string& device() const { return device_; }

    // Sets an option by its SANE name from text: numbers for integer and fixed
    // options, yes/no for switches, a list entry (any letter case) for strings.
    ScanOutcome SetOption(const std::string& name, const std::string& value);
    // Current value of an option as text (empty when absent or inactive).
    std::string OptionText(const std::string& name);
    // The entries a string option offers.
    std::vector<std::string> OptionChoices(const std::string& name);
    // Every option a user can see and set from text, in the device's order
    // (buttons, group titles and arrays such as gamma tables are left out).
    std::vector<ScanOption> Options();

    // Scans the current page and, when the source is a document feeder, every
    // further page until the feeder is empty. Each page goes to sink. A stop
    // flag owned by the caller ends the batch as Cancelled like Cancel()
    // does, also when it was raised before the batch began.
    ScanOutcome Acquire(const PageSink& sink, const std::atomic<bool>* stop = nullptr);
    // Callable from another thread: the running transfer ends as Cancelled.
    void Cancel();

    // Bytes a single page may occupy (raw frames and result each).
    void set_memory_limit(uint64_t bytes) { memory_limit_ = bytes; }
    // How long a helper may take to end a batch, a stopped page or the device
    // before it is killed (tests shorten it).
    void set_answer_limit(std::chrono::milliseconds limit) { answer_limit_ = limit; }

private:
    // Starts the helper when it is not running and brings back the device and
    // the options set since it was opened.
    ScanOutcome Connect();
    // Sends a request and waits for its Outcome; reply holds the fields that
    // follow the outcome.
    ScanOutcome Call(const wire::Message& request, wire::Message* reply);
    // The same on a running helper, without starting one. Limited, a helper
    // that does not answer within the answer limit is killed: used where a
    // backend has to end something (a batch, the device) and may hang in it.
    ScanOutcome Exchange(const wire::Message& request, wire::Message* reply, bool limited = false);
    ScanOutcome HelperLost();
    // Tells the device the batch is over; a helper that does not answer in
    // time is killed.
    void EndBatch();
    ScanOutcome ScanOnePage(ScannedPage* page);
    bool SourceIsFeeder();
    bool Stopping() const { return cancelled_ || (stop_ && *stop_); }

    ScannerSetup setup_;
    HelperProcess helper_;
    FrameArea area_;  // the helper's frame area, mapped while it lives
    std::string device_;
    std::vector<std::pair<std::string, std::string>> settings_;  // options set since Open, by last setting
    std::atomic<bool> cancelled_{false};
    const std::atomic<bool>* stop_ = nullptr;  // the running batch's caller's flag
    uint64_t memory_limit_ = imaging::MemoryAccount::kMaxBlock;
    std::chrono::milliseconds answer_limit_{10000};
};

}  // namespace kavio::acquire
