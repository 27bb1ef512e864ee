// A scanner library with one small gray device whose faults a test chooses:
// the file named by KAVIO_FAKE_SANE_FAULT holds "crash-read", "hang-read",
// "hang-cancel", "hang-close" or "long-frame" (more lines sent than announced),
// read at each read, cancel and close. It stands for the backends
// that crash or never return, which the real test backend does only by chance.
#include <sane/sane.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 16, kHeight = 8;

SANE_Device device{"fake:0", "Kavio", "Fault device", "virtual device"};
const SANE_Device* devices[] = {&device, nullptr};
SANE_Range resolution_range{50, 600, 1};
SANE_Option_Descriptor options[] = {
    {"",
     "Number of options",
     "",
     SANE_TYPE_INT,
     SANE_UNIT_NONE,
     sizeof(SANE_Word),
     SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_NONE,
     {nullptr}},
    {"resolution",
     "Scan resolution",
     "The resolution of the scanned image.",
     SANE_TYPE_INT,
     SANE_UNIT_DPI,
     sizeof(SANE_Word),
     SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT,
     SANE_CONSTRAINT_RANGE,
     {nullptr}},
};
SANE_Word resolution = 100;
int sent = 0;

std::string Fault() {
    const char* path = std::getenv("KAVIO_FAKE_SANE_FAULT");
    if (!path) return {};
    FILE* f = std::fopen(path, "r");
    if (!f) return {};
    char text[32] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    return std::string(text, n);
}

void Hang() {
    for (;;) ::pause();
}

}  // namespace

extern "C" {

SANE_Status sane_init(SANE_Int* version, SANE_Auth_Callback) {
    if (version) *version = SANE_VERSION_CODE(1, 0, 0);
    options[1].constraint.range = &resolution_range;
    return SANE_STATUS_GOOD;
}
void sane_exit() {}
SANE_Status sane_get_devices(const SANE_Device*** list, SANE_Bool) {
    *list = devices;
    return SANE_STATUS_GOOD;
}
SANE_Status sane_open(SANE_String_Const name, SANE_Handle* h) {
    if (name[0] && std::strcmp(name, device.name) != 0) return SANE_STATUS_INVAL;
    *h = &device;
    return SANE_STATUS_GOOD;
}
void sane_close(SANE_Handle) {
    if (Fault() == "hang-close") Hang();
}
const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle, SANE_Int n) {
    return n >= 0 && n < 2 ? &options[n] : nullptr;
}
SANE_Status sane_control_option(SANE_Handle, SANE_Int n, SANE_Action action, void* value, SANE_Int* info) {
    if (info) *info = 0;
    auto* word = static_cast<SANE_Word*>(value);
    if (n == 0 && action == SANE_ACTION_GET_VALUE) *word = 2;
    else if (n == 1 && action == SANE_ACTION_GET_VALUE) *word = resolution;
    else if (n == 1 && action == SANE_ACTION_SET_VALUE) resolution = *word;
    else return SANE_STATUS_INVAL;
    return SANE_STATUS_GOOD;
}
SANE_Status sane_get_parameters(SANE_Handle, SANE_Parameters* p) {
    *p = {SANE_FRAME_GRAY, SANE_TRUE, kWidth, kWidth, kHeight, 8};
    return SANE_STATUS_GOOD;
}
SANE_Status sane_start(SANE_Handle) {
    sent = 0;
    return SANE_STATUS_GOOD;
}
SANE_Status sane_read(SANE_Handle, SANE_Byte* data, SANE_Int max, SANE_Int* got) {
    const std::string fault = Fault();
    if (fault == "crash-read") std::abort();
    if (fault == "hang-read") Hang();
    const int lines = fault == "long-frame" ? kHeight + 4 : kHeight;
    *got = 0;
    if (sent == kWidth * lines) return SANE_STATUS_EOF;
    // A few bytes at a time, so lines and reads do not line up.
    const int n = std::min({max, kWidth * lines - sent, 40});
    for (int i = 0; i < n; ++i) data[i] = SANE_Byte((sent + i) % 251);
    sent += n;
    *got = n;
    return SANE_STATUS_GOOD;
}
void sane_cancel(SANE_Handle) {
    if (Fault() == "hang-cancel") Hang();
}
SANE_String_Const sane_strstatus(SANE_Status) { return "fake status"; }

}  // extern "C"
