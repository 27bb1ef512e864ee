// What a scanner session reports: devices, outcomes and option descriptions.
// Plain values, shared by the program and the helper process that drives the
// scanner library.
#pragma once

#include <string>
#include <vector>

namespace kavio::acquire {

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

inline ScanOutcome ScanFailure(std::string message) { return {ScanStatus::Error, std::move(message), 0}; }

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

}  // namespace kavio::acquire
