// The Lab space of a monitor description: its RGB to XYZ matrix, the
// gamma-corrected linear values and the conversions of single colours that
// the table builders evaluate at every grid node.
#pragma once

#include <cstdint>

#include "colour/monitor.h"

namespace kavio::colour {

struct Lab {
    double L = 0, a = 0, b = 0;
};

class LabSpace {
public:
    // False when the description spans no RGB space (see CheckMonitorValues).
    bool Init(const MonitorDescription& m);

    // L within 0..100, a and b within -128..127.
    Lab RgbToLab(int r, int g, int b) const;
    // Stored bytes: L x 2.55 rounded, a and b truncated toward zero as signed bytes.
    static void LabToBytes(const Lab& lab, uint8_t out[3]);
    // Lab to R, G, B bytes through the inverse matrix and the gamma.
    void LabToRgb(const Lab& lab, uint8_t rgb[3]) const;
    // Y (0..100) of an RGB colour, for gray.
    double Luminance(int r, int g, int b) const;
    // The output byte of a linear value on the 0..255 scale.
    uint8_t Encode(double linear255) const;

    double effective_gamma() const { return gamma_; }
    const double (*matrix() const)[3] { return m_; }

private:
    double gamma_ = 1.0;
    double lin_[256] = {};
    double m_[3][3] = {};
    double inv_[3][3] = {};
    double xn_ = 0, zn_ = 0;
};

double LabF(double t);

}  // namespace kavio::colour
