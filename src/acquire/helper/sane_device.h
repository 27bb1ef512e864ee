// One scanner opened through the scanner library, driven inside the helper
// process: the device list, options from and to text, and the frames of a page
// as the device sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "acquire/helper/reader_threads.h"
#include "acquire/scan_types.h"

namespace kavio::acquire {

class SaneLibrary;

// Where the frames of a page go. Kinds: 0 gray, 1 R,G,B, 2 red, 3 green, 4 blue.
class FrameStream {
public:
    virtual ~FrameStream() = default;
    // A frame starts; lines is -1 when the device does not know its length.
    virtual bool Frame(int32_t kind, int32_t bytes_per_line, int32_t pixels_per_line, int32_t depth, int32_t lines,
                       bool last) = 0;
    // Where the next read goes, and how many bytes fit there (never 0).
    virtual uint8_t* Space(std::size_t* room) = 0;
    // The read put size bytes at the last Space.
    virtual bool Placed(std::size_t size) = 0;
    // The device ended the frame.
    virtual bool FrameEnd() = 0;
    // Asked between reads: true ends the page as cancelled.
    virtual bool Stopped() = 0;
};

class SaneDevice {
public:
    explicit SaneDevice(SaneLibrary& library) : library_(library) {}
    SaneDevice(const SaneDevice&) = delete;
    SaneDevice& operator=(const SaneDevice&) = delete;
    ~SaneDevice() { Close(); }

    ScanOutcome ListDevices(std::vector<ScanDevice>* out);
    // An empty name takes SANE_DEFAULT_DEVICE, else the first device.
    ScanOutcome Open(const std::string& name);
    void Close();
    const std::string& device() const { return device_; }

    // Options by their SANE names, as text (see Scanner).
    ScanOutcome SetOption(const std::string& name, const std::string& value);
    std::string OptionText(const std::string& name) { return OptionTextAt(FindOption(name)); }
    std::vector<std::string> OptionChoices(const std::string& name);
    std::vector<ScanOption> Options();

    // Scans one page (every frame of it) into out; resolution is the page's
    // dots per inch.
    ScanOutcome ScanPage(FrameStream& out, double* resolution);
    // Ends the batch on the device. A transfer stopped early is cancelled only
    // once the device's readers are at rest (see ReaderThreads).
    void EndBatch();

private:
    ScanOutcome DeviceError(const char* what, int status) const;
    int FindOption(const std::string& name) const;
    std::string OptionTextAt(int index);

    SaneLibrary& library_;
    void* handle_ = nullptr;
    std::string device_;
    bool transferring_ = false;  // started and not yet at the end of its frame
    ReaderThreads readers_;      // threads the last start began
};

}  // namespace kavio::acquire
