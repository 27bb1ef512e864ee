#include "colour/filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace kavio::colour {

const char* const kStatusApplyingFilter = "Applying Filter...";

namespace {

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Runs a 3x3 neighbourhood function over the inner pixels of a view, row by
// row, keeping copies of the two rows above so every pixel sees the values of
// the previous pass. fn(up, here, down, i, step) gets row pointers and the
// byte index i of the value, step being the bytes per pixel.
template <typename Fn>
bool Pass3x3(const PictureView& pic, Fn&& fn) {
    if (pic.height < 3 || pic.width < 3) return true;
    const std::size_t bytes = static_cast<std::size_t>(pic.width) * pic.channels;
    std::vector<uint8_t> buf;
    try {
        buf.resize(bytes * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* up = buf.data();
    uint8_t* here = buf.data() + bytes;
    std::memcpy(up, pic.row(0), bytes);
    const int step = pic.channels;
    for (int32_t y = 1; y + 1 < pic.height; ++y) {
        uint8_t* out = pic.row(y);
        std::memcpy(here, out, bytes);
        const uint8_t* down = pic.row(y + 1);
        for (std::size_t i = step; i + step < bytes; ++i) out[i] = static_cast<uint8_t>(fn(up, here, down, i, step));
        std::swap(up, here);
    }
    return true;
}

inline int FullBlur(const uint8_t* u, const uint8_t* h, const uint8_t* d, std::size_t i, int s) {
    return (u[i - s] + 2 * u[i] + u[i + s] + 2 * h[i - s] + 4 * h[i] + 2 * h[i + s] + d[i - s] + 2 * d[i] + d[i + s]) >>
           4;
}

}  // namespace

bool BlurPass(const PictureView& pic, int strength) {
    if (strength <= 0) return true;  // a pass of no strength must not blur at all
    if (strength >= 100) return Pass3x3(pic, FullBlur);
    const int l = 20 - strength * 16 / 100;
    return Pass3x3(pic, [l](const uint8_t* u, const uint8_t* h, const uint8_t* d, std::size_t i, int s) {
        return (u[i - s] + 2 * u[i] + u[i + s] + 2 * h[i - s] + l * h[i] + 2 * h[i + s] + d[i - s] + 2 * d[i] +
                d[i + s]) /
               (l + 12);
    });
}

int SharpenStripRows(std::size_t stride, int32_t height) {
    const std::size_t rows = stride ? 5000000 / stride : 3;
    return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(rows, 3), static_cast<std::size_t>(height)));
}

bool Sharpen(const PictureView& pic, int amount, int radius, int threshold, const Progress& progress) {
    if (!pic.valid()) return false;
    if (pic.height < 3 || pic.width < 3 || amount == 0) return true;
    radius = std::max(radius, 0);
    const int g = amount * 256 / 120;
    int gain[256];
    // Without a threshold every pixel gets the full gain: a ramp from 0 would
    // leave straight edges, whose pixels all have an equal neighbour, unsharpened.
    for (int t = 0; t < 256; ++t)
        gain[t] = threshold <= 0 ? g : (t < threshold ? 0 : (t < threshold + 15 ? g * (t - threshold) / 15 : g));

    const int rows = SharpenStripRows(pic.stride, pic.height);
    const std::size_t bytes = static_cast<std::size_t>(pic.width) * pic.channels;
    std::vector<uint8_t> orig, blur;
    try {
        orig.resize(bytes * rows);
        blur.resize(bytes * rows);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int step = pic.channels;
    int32_t s = 0;
    int carried = 0;  // rows at the top of orig already holding the unchanged overlap
    for (;;) {
        const int32_t e = std::min<int32_t>(s + rows, pic.height);
        const int n = e - s;
        for (int k = carried; k < n; ++k) std::memcpy(orig.data() + bytes * k, pic.row(s + k), bytes);
        std::memcpy(blur.data(), orig.data(), bytes * n);
        const PictureView bv{blur.data(), pic.width, n, pic.channels, bytes};
        for (int p = 0; p < radius / 5; ++p)
            if (!BlurPass(bv, 100)) return false;
        if (!BlurPass(bv, (radius % 5) * 20)) return false;
        for (int k = 1; k + 1 < n; ++k) {
            const uint8_t* u = orig.data() + bytes * (k - 1);
            const uint8_t* h = u + bytes;
            const uint8_t* d = h + bytes;
            const uint8_t* b = blur.data() + bytes * k;
            uint8_t* out = pic.row(s + k);
            for (std::size_t i = step; i + step < bytes; ++i) {
                const int v = h[i];
                const int t = std::min(
                    {std::abs(v - h[i - step]), std::abs(v - h[i + step]), std::abs(v - u[i]), std::abs(v - d[i])});
                out[i] = static_cast<uint8_t>(Clamp255(v + ((v - b[i]) * gain[t]) / 256));
            }
        }
        if (progress) progress(e, pic.height);  // reports only: a half-sharpened picture is no result
        if (e >= pic.height) break;
        // The next strip starts two rows back; those rows are taken from the
        // unchanged copy, since the picture already holds one of them sharpened.
        std::memmove(orig.data(), orig.data() + bytes * (n - 2), bytes * 2);
        carried = 2;
        s = e - 2;
    }
    return true;
}

void NoiseWeights(int start, int end, int w[256]) {
    for (int v = 0; v < 256; ++v) {
        if (v < start) {
            w[v] = 255;
        } else if (v >= end) {
            // A start at or above end leaves no ramp: the weight steps from 255 to 0.
            w[v] = 0;
        } else {
            w[v] = 255 * (end - v) / (end - start);
        }
    }
}

bool RemoveNoise(const PictureView& pic, int passes, int start, int end, const Progress& progress) {
    if (!pic.valid() || pic.channels == 4) return false;
    int w[256];
    NoiseWeights(start, end, w);
    const int rounds = std::max(passes, 0) / 5;
    const int total = rounds + (pic.channels == 3 ? 1 : 0);
    int last_tenth = -1;
    auto report = [&](int done) {
        const int tenth = total ? done * 10 / total : 10;
        if (progress && tenth != last_tenth) progress(tenth * 10, 100);
        last_tenth = tenth;
    };
    for (int r = 0; r < rounds; ++r) {
        const bool ok = Pass3x3(pic, [&w](const uint8_t* u, const uint8_t* h, const uint8_t* d, std::size_t i, int s) {
            const int v = h[i];
            return (FullBlur(u, h, d, i, s) * w[v] + v * (255 - w[v])) / 255;
        });
        if (!ok) return false;
        report(r + 1);
    }
    if (pic.channels == 3) {
        for (int32_t y = 0; y < pic.height; ++y) {
            uint8_t* p = pic.row(y);
            for (int32_t x = 0; x < pic.width; ++x, p += 3) {
                const int m = std::min(p[1], p[2]), M = std::max(p[1], p[2]);
                const int wm = w[M];
                for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((wm * m + (255 - wm) * p[c]) / 255);
            }
        }
        report(total);
    }
    return true;
}

namespace {

// One channel of the way back from hue/saturation/lightness; hc is the hue
// seen from the channel's own sector centre.
inline int HueChannel(int p, int q, int hc) {
    if (hc < 0) hc += 360;
    if (hc >= 360) hc -= 360;
    if (hc < 60) return p + (q - p) * hc / 60;
    if (hc < 180) return q;
    if (hc < 240) return p + (q - p) * (240 - hc) / 60;
    return p;
}

}  // namespace

bool ShiftHueSaturationLightness(const PictureView& pic, int hue, int saturation, int lightness) {
    if (!pic.valid() || pic.channels != 3) return false;
    const int shift = ((hue % 360) + 360) % 360;
    // No shift at all must leave every pixel exactly as it is; the integer
    // round trip through hue, saturation and lightness would not.
    if (shift == 0 && saturation == 0 && lightness == 0) return true;
    const double sat_factor = (saturation + 100) * 0.01, light_factor = (lightness + 100) * 0.01;
    for (int32_t y = 0; y < pic.height; ++y) {
        uint8_t* px = pic.row(y);
        for (int32_t x = 0; x < pic.width; ++x, px += 3) {
            const int B = px[0], G = px[1], R = px[2];
            const int mx = std::max({R, G, B}), mn = std::min({R, G, B});
            int l = (mx + mn) / 2, s = 0, h = 0;
            if (mx != mn) {
                const int delta = mx - mn;
                s = l <= 128 ? (delta * 255 + l) / (mx + mn) : (delta * 255 - l + 255) / (510 - mx - mn);
                if (mx == R) {
                    h = (G - B) * 60 / delta;
                } else if (mx == G) {
                    h = (B - R) * 60 / delta + 120;
                } else {
                    h = (R - G) * 60 / delta + 240;
                }
                if (h < 0) h += 360;
            }
            h = (h + shift) % 360;
            s = std::min(255, static_cast<int>(sat_factor * s));
            l = std::min(255, static_cast<int>(light_factor * l));
            if (s <= 0) {
                px[0] = px[1] = px[2] = static_cast<uint8_t>(Clamp255(l));
                continue;
            }
            const int q = l <= 128 ? l * (s + 255) / 255 : l + s - l * s / 255;
            const int p = 2 * l - q;
            px[2] = static_cast<uint8_t>(Clamp255(HueChannel(p, q, h + 120)));
            px[1] = static_cast<uint8_t>(Clamp255(HueChannel(p, q, h)));
            px[0] = static_cast<uint8_t>(Clamp255(HueChannel(p, q, h - 120)));
        }
    }
    return true;
}

}  // namespace kavio::colour
