/*
 * Converts between RGB bytes and CIE Lab for a monitor given by white, primaries and gamma. Init
 * must succeed before any other method is used: it fills the linearisation table, the RGB-to-XYZ
 * matrix m_ and its inverse, and the white's X and Z. RgbToLab and Luminance read lin_ and m_;
 * LabToRgb goes back through inv_ and Encode.
 */
#include "colour/lab_space.h"

#include <algorithm>
#include <cmath>

namespace kavio::colour {

// The CIE Lab companding function: cube root above (6/29)³, the linear segment below it.
double LabF(double t) { return t >= 0.008856452 ? std::cbrt(t) : 7.787037037 * t + 0.137931034; }

bool LabSpace::Init(const MonitorDescription& m) {
    if (CheckMonitorValues(m) != MonitorCheck::kOk) return false;
    gamma_ = m.gamma * 0.925;
    // Linear values run 0..100; example gamma 2.22 maps byte 128 to about 21.6.
    for (int v = 0; v < 256; ++v) lin_[v] = 100.0 * std::pow(v / 255.0, gamma_);
    const double xw = m.white_x, yw = m.white_y, xr = m.red_x, yr = m.red_y, xg = m.green_x, yg = m.green_y,
                 xb = m.blue_x, yb = m.blue_y;
    // Cramer's rule for the luminance of each primary such that the three sum to the white
    // chromaticity.
    const double D = yw * ((yr - yb) * xg + (yb - yg) * xr + xb * (yg - yr));
    const double Y[3] = {yr * (xg * (yw - yb) + xb * (yg - yw) + xw * (yb - yg)) / D,
                         yg * (xb * (yw - yr) + xr * (yb - yw) + xw * (yr - yb)) / D,
                         yb * (xr * (yw - yg) + xg * (yr - yw) + xw * (yg - yr)) / D};
    const double xs[3] = {xr, xg, xb}, ys[3] = {yr, yg, yb};
    for (int c = 0; c < 3; ++c) {
        // Each column is the primary's XYZ at its luminance: X = x/y·Y, Z = (1 - x - y)/y·Y.
        m_[0][c] = xs[c] / ys[c] * Y[c];
        m_[1][c] = Y[c];
        m_[2][c] = ((1 - xs[c]) / ys[c] - 1) * Y[c];
    }
    // Each row is rescaled so linear 100,100,100 gives the white at Y = 100; a row summing to
    // about 0 fails Init.
    const double target[3] = {xw / yw, 1.0, (1 - xw - yw) / yw};
    for (int r = 0; r < 3; ++r) {
        const double sum = m_[r][0] + m_[r][1] + m_[r][2];
        if (!(std::fabs(sum) > 1e-12)) return false;
        for (int c = 0; c < 3; ++c) m_[r][c] *= target[r] / sum;
    }
    const double det = m_[0][0] * (m_[1][1] * m_[2][2] - m_[1][2] * m_[2][1]) -
                       m_[0][1] * (m_[1][0] * m_[2][2] - m_[1][2] * m_[2][0]) +
                       m_[0][2] * (m_[1][0] * m_[2][1] - m_[1][1] * m_[2][0]);
    if (!(std::fabs(det) > 1e-12)) return false;
    inv_[0][0] = (m_[1][1] * m_[2][2] - m_[1][2] * m_[2][1]) / det;
    inv_[0][1] = (m_[0][2] * m_[2][1] - m_[0][1] * m_[2][2]) / det;
    inv_[0][2] = (m_[0][1] * m_[1][2] - m_[0][2] * m_[1][1]) / det;
    inv_[1][0] = (m_[1][2] * m_[2][0] - m_[1][0] * m_[2][2]) / det;
    inv_[1][1] = (m_[0][0] * m_[2][2] - m_[0][2] * m_[2][0]) / det;
    inv_[1][2] = (m_[0][2] * m_[1][0] - m_[0][0] * m_[1][2]) / det;
    inv_[2][0] = (m_[1][0] * m_[2][1] - m_[1][1] * m_[2][0]) / det;
    inv_[2][1] = (m_[0][1] * m_[2][0] - m_[0][0] * m_[2][1]) / det;
    inv_[2][2] = (m_[0][0] * m_[1][1] - m_[0][1] * m_[1][0]) / det;
    // White reference for Lab, with Yn = 100.
    xn_ = 100.0 * xw / yw;
    zn_ = 100.0 * (1 - xw - yw) / yw;
    return true;
}

Lab LabSpace::RgbToLab(int r, int g, int b) const {
    const double lr = lin_[r], lg = lin_[g], lb = lin_[b];
    const double X = m_[0][0] * lr + m_[0][1] * lg + m_[0][2] * lb;
    const double Y = m_[1][0] * lr + m_[1][1] * lg + m_[1][2] * lb;
    const double Z = m_[2][0] * lr + m_[2][1] * lg + m_[2][2] * lb;
    const double fx = LabF(X / xn_), fy = LabF(Y / 100.0), fz = LabF(Z / zn_);
    Lab out;
    out.L = std::clamp(116.0 * fy - 16.0, 0.0, 100.0);
    out.a = std::clamp(500.0 * (fx - fy), -128.0, 127.0);
    out.b = std::clamp(200.0 * (fy - fz), -128.0, 127.0);
    return out;
}

// L scaled to 0..255; a and b truncated toward zero and stored as two's-complement bytes, e.g. a =
// -3.7 gives 0xFD.
void LabSpace::LabToBytes(const Lab& lab, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(std::trunc(lab.L * 2.55 + 0.5));
    out[1] = static_cast<uint8_t>(static_cast<int8_t>(std::trunc(lab.a)));
    out[2] = static_cast<uint8_t>(static_cast<int8_t>(std::trunc(lab.b)));
}

// Takes linear values on 0..255 and applies the inverse gamma; example 55.2 at gamma 2.22 comes
// back to 128.
uint8_t LabSpace::Encode(double v) const {
    v = std::clamp(v, 0.0, 255.0);
    return static_cast<uint8_t>(std::trunc(255.0 * std::pow(v / 255.0, 1.0 / gamma_) + 0.5));
}

void LabSpace::LabToRgb(const Lab& lab, uint8_t rgb[3]) const {
    // Inverse of LabF: cube above 6/29, the linear segment below.
    auto g = [](double x) { return x >= 0.2068965542235 ? x * x * x : (x - 0.137931034) * 0.12841854934662744; };
    const double fy = (lab.L + 16) * 0.008620689655172414;
    const double X = g(fy + lab.a * 0.002) * xn_, Y = g(fy) * 100.0, Z = g(fy - lab.b * 0.005) * zn_;
    for (int c = 0; c < 3; ++c) rgb[c] = Encode((inv_[c][0] * X + inv_[c][1] * Y + inv_[c][2] * Z) * 2.55);
}

// The Y of the pixel, 0..100, without the Lab step.
double LabSpace::Luminance(int r, int g, int b) const {
    return m_[1][0] * lin_[r] + m_[1][1] * lin_[g] + m_[1][2] * lin_[b];
}

}  // namespace kavio::colour
