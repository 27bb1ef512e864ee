// A scanner session over SANE: device list, the options a scan needs, and the
// transfer of every pending page into our picture layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquire/reader_threads.h"
#include "acquire/scan_page.h"
#include "imaging/image_table.h"

namespace kavio::acquire {

class SaneLibrary;

struct ScanDevice {
    std::string name;  // what sane_open takes, e.g. "test:0"
    std::string vendor;
    std::string model;
    std::string type;
};

// How a call ended. Cancelled and NoDocuments are normal ends of a batch and
// show nothing; Error carries a message for the user.
enum class ScanStatus { Ok, Cancelled, NoDocuments, Error };

struct ScanOutcome {
    ScanStatus status = ScanStatus::Ok;
    std::string message;
    int pages = 0;
    bool ok() const { return status != ScanStatus::Error; }
};

// One device option as an options dialog shows it. Values travel as text in
// the form SetOption takes.
struct ScanOption {
    enum class Kind { Switch, Integer, Fixed, Text };
    std::string name;  // SANE's name, e.g. "tl-x"
    std::string title;
    std::string description;
    std::string unit;  // "mm", "dpi", "%", "bit", "pixel", "us" or empty
    Kind kind = Kind::Text;
    bool advanced = false;  // the device files it under its advanced options
    bool active = true;
    bool settable = true;
    bool has_range = false;
    double min = 0, max = 0, step = 0;  // step 0: any value in the range
    std::vector<std::string> choices;   // a list the value must come from
    std::string value;
};

// Receives each page as it completes; returning false stops the batch.
using PageSink = std::function<bool(ScannedPage& page)>;

class Scanner {
public:
    // The library is loaded here on first use when not loaded yet.
    explicit Scanner(SaneLibrary& library);
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    ~Scanner();

    // Lists the devices (slow with many backends: call it off the UI thread).
    ScanOutcome ListDevices(std::vector<ScanDevice>* out);
    // Opens name; an empty name takes SANE_DEFAULT_DEVICE, else the first device.
    ScanOutcome Open(const std::string& name);
    void Close();
    bool is_open() const { return handle_ != nullptr; }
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
    // Callable from another thread: the running transfer ends as Cancelled
    // once the read under way returns. The device itself is told on the
    // scanning thread only: a backend's cancel racing its own read can close
    // the pipe under that read or wait twice for its reader.
    void Cancel();

    // Bytes a single page may occupy (raw frames and result each).
    void set_memory_limit(uint64_t bytes) { memory_limit_ = bytes; }

private:
    ScanOutcome DeviceError(const char* what, int status) const;
    int FindOption(const std::string& name) const;
    std::string OptionTextAt(int index);
    ScanOutcome ScanOnePage(ScannedPage* page);
    bool SourceIsFeeder();

    SaneLibrary& library_;
    void* handle_ = nullptr;
    std::string device_;
    std::atomic<bool> cancelled_{false};
    const std::atomic<bool>* stop_ = nullptr;  // the running batch's caller's flag
    bool transferring_ = false;                // started and not yet at the end of its frame
    ReaderThreads readers_;                    // threads the last start began
    uint64_t memory_limit_ = imaging::MemoryAccount::kMaxBlock;
};

}  // namespace kavio::acquire
