/*
 * Stores, loads and applies automatic adjustment settings. Each named setting is an "AutoAdjust"
 * INI section in its own ".aas" file under work/Edit, and it is read back with its values clamped
 * to fixed ranges. AutoAdjustList keeps a bounded list loaded from given names and falls back to
 * two built-in settings, which it also saves, when none load. Applying a setting runs at most one
 * filter, then an optional hue, saturation and lightness shift, then writes the setting's curve
 * points into the caller's CurveSet, optionally after automatic correction.
 */
#include "colour/auto_adjust.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "colour/filters.h"
#include "platform/atomic_file.h"

namespace kavio::colour {

namespace {

constexpr const char* kSection = "AutoAdjust";
const char* const kCurveKeys[3] = {"RED", "GREEN", "BLUE"};

std::string Num(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// An empty or unparsable text gives def, and so do "inf" and "nan". Text after a leading number is
// ignored, so "1.5x" reads as 1.5.
double ParseDouble(const std::string& s, double def) {
    double v = def;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : def;
}

// A value out of long's range gives def; a parsed value is clamped to ±1000000.
int ParseInt(const std::string& s, int def) {
    long v = def;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc()) return def;
    return static_cast<int>(std::clamp<long>(v, -1000000, 1000000));
}

// Tenths truncated toward zero: 1.57 gives 15, and -0.25 gives -2.
int Trunc10(double v) { return static_cast<int>(std::clamp(std::trunc(v * 10), -1e6, 1e6)); }

}  // namespace

LabFilterParams AutoAdjustSetting::lab_params() const {
    LabFilterParams p;
    p.l_blur_passes = Trunc10(p1);
    // Truncating twice keeps the integer part of p3: 2.7 gives 27, then 2.
    p.l_rank_radius = Trunc10(p3) / 10;
    p.l_rank_strength = p4;
    p.a_dust_passes = Trunc10(a_dust);
    p.b_dust_passes = Trunc10(b_dust);
    p.a_blur_radius = a_blur_radius;
    p.a_blur_strength = a_blur_strength;
    p.b_blur_radius = b_blur_radius;
    p.b_blur_strength = b_blur_strength;
    return p;
}

std::vector<AutoAdjustSetting> BuiltInSettings() {
    AutoAdjustSetting more;
    more.name = "More Color And Contrast";
    more.in_use = 1;
    more.use_curves = true;
    // Red and blue get ±20 at shadows and highlights, green ±10; black, midtones and white stay at
    // their defaults.
    more.curves[0].shadows = more.curves[2].shadows = -20;
    more.curves[0].highlights = more.curves[2].highlights = 20;
    more.curves[1].shadows = -10;
    more.curves[1].highlights = 10;
    AutoAdjustSetting sharpen;
    sharpen.name = "Sharpen";
    sharpen.in_use = 1;
    sharpen.filter = kFilterSharpen;
    sharpen.p2 = 150;
    sharpen.p3 = 1.0;
    sharpen.p4 = 5;
    return {more, sharpen};
}

// Names that could leave work/Edit or break the file name are refused: no slash, backslash,
// control byte or DEL, and ".." is refused anywhere, so "a..b" fails too.
bool ValidSettingName(const std::string& name) {
    if (name.empty() || name.size() > kMaxSettingName || name == "." || name.find("..") != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
    return true;
}

// Example: work "/w" and name "Warm" give "/w/Edit/Warm.aas".
std::string SettingFilePath(const std::string& work, const std::string& name) {
    return work + "/Edit/" + name + ".aas";
}

// in_use is not stored; each curve is written as "black,shadows,midtones,highlights,white", e.g.
// "0,-20,0,20,0". Nothing reaches the disk until FlushIniFile succeeds.
bool SaveAutoAdjustSetting(core::IniStore& ini, const std::string& work, const AutoAdjustSetting& s,
                           std::string* error) {
    if (!ValidSettingName(s.name)) {
        if (error) *error = "not a usable setting name: '" + s.name + "'";
        return false;
    }
    if (!platform::MakeFolders(work + "/Edit")) {
        if (error) *error = "cannot create " + work + "/Edit";
        return false;
    }
    const std::string file = SettingFilePath(work, s.name);
    auto set = [&](const char* key, const std::string& v) { ini.IniSetString(kSection, key, v, file); };
    set("NAME", s.name);
    for (int c = 0; c < 3; ++c) {
        const ChannelCurve& k = s.curves[c];
        set(kCurveKeys[c], std::to_string(k.black) + "," + std::to_string(k.shadows) + "," +
                               std::to_string(k.midtones) + "," + std::to_string(k.highlights) + "," +
                               std::to_string(k.white));
    }
    set("USE_CURVES", s.use_curves ? "1" : "0");
    set("AUTO_FIRST", s.auto_first ? "1" : "0");
    set("RELATIVE_END_POINTS", s.relative_end_points ? "1" : "0");
    set("GRAY", s.gray ? "1" : "0");
    set("FILTER", std::to_string(s.filter));
    set("P1", Num(s.p1));
    set("P2", std::to_string(s.p2));
    set("P3", Num(s.p3));
    set("P4", std::to_string(s.p4));
    set("A_DUST", Num(s.a_dust));
    set("B_DUST", Num(s.b_dust));
    set("A_BLUR_RADIUS", Num(s.a_blur_radius));
    set("A_BLUR_STRENGTH", std::to_string(s.a_blur_strength));
    set("B_BLUR_RADIUS", Num(s.b_blur_radius));
    set("B_BLUR_STRENGTH", std::to_string(s.b_blur_strength));
    set("HSL", s.hsl_enabled ? "1" : "0");
    set("HUE", std::to_string(s.hue));
    set("SATURATION", std::to_string(s.saturation));
    set("LIGHTNESS", std::to_string(s.lightness));
    if (!ini.FlushIniFile()) {
        if (error) *error = "cannot write " + file;
        return false;
    }
    return true;
}

// A file counts as a setting only when it has a NAME key. Keys that are missing read as "", which
// gives 0 through the parsers' defaults.
bool LoadAutoAdjustFile(core::IniStore& ini, const std::string& path, AutoAdjustSetting* out) {
    if (!ini.IniHasKey(kSection, "NAME", path)) return false;
    auto get = [&](const char* key) { return ini.IniGetString(kSection, key, "", path); };
    AutoAdjustSetting s;
    s.in_use = 1;
    s.name = get("NAME");
    for (int c = 0; c < 3; ++c) {
        int v[5] = {};
        const std::string text = get(kCurveKeys[c]);
        std::size_t at = 0;
        // Up to five comma-separated values, each clamped to ±100. Missing trailing values stay 0
        // and a bad piece reads as 0, so "5,-20" gives {5,-20,0,0,0}.
        for (int i = 0; i < 5 && at <= text.size(); ++i) {
            const std::size_t comma = text.find(',', at);
            v[i] = std::clamp(ParseInt(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), 0),
                              -100, 100);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
        s.curves[c] = {v[0], v[1], v[2], v[3], v[4]};
    }
    s.use_curves = ParseInt(get("USE_CURVES"), 0) != 0;
    s.auto_first = ParseInt(get("AUTO_FIRST"), 0) != 0;
    s.relative_end_points = ParseInt(get("RELATIVE_END_POINTS"), 0) != 0;
    s.gray = ParseInt(get("GRAY"), 0) != 0;
    s.filter = ParseInt(get("FILTER"), 0);
    // An unknown filter number becomes kFilterNone, so only the known filters reach
    // ApplyAutoAdjustSetting.
    if (s.filter < kFilterNone || s.filter > kFilterLab) s.filter = kFilterNone;
    s.p1 = ParseDouble(get("P1"), 0);
    s.p2 = ParseInt(get("P2"), 0);
    s.p3 = ParseDouble(get("P3"), 0);
    s.p4 = ParseInt(get("P4"), 0);
    s.a_dust = ParseDouble(get("A_DUST"), 0);
    s.b_dust = ParseDouble(get("B_DUST"), 0);
    s.a_blur_radius = ParseDouble(get("A_BLUR_RADIUS"), 0);
    s.a_blur_strength = ParseInt(get("A_BLUR_STRENGTH"), 0);
    s.b_blur_radius = ParseDouble(get("B_BLUR_RADIUS"), 0);
    s.b_blur_strength = ParseInt(get("B_BLUR_STRENGTH"), 0);
    s.hsl_enabled = ParseInt(get("HSL"), 0) != 0;
    // Unlike saturation and lightness, hue is bounded only by ParseInt's ±1000000.
    s.hue = ParseInt(get("HUE"), 0);
    s.saturation = std::clamp(ParseInt(get("SATURATION"), 0), -100, 100);
    s.lightness = std::clamp(ParseInt(get("LIGHTNESS"), 0), -100, 100);
    *out = std::move(s);
    return true;
}

// Reads at most capacity_ names and skips invalid or unreadable ones. The list name replaces the
// NAME read from the file.
void AutoAdjustList::Load(core::IniStore& ini, const std::string& work, const std::vector<std::string>& names) {
    settings_.clear();
    for (const std::string& name : names) {
        if (static_cast<int>(settings_.size()) >= capacity_) break;
        AutoAdjustSetting s;
        if (ValidSettingName(name) && LoadAutoAdjustFile(ini, SettingFilePath(work, name), &s)) {
            s.name = name;
            settings_.push_back(std::move(s));
        }
    }
    // The built-in settings are added through Add, so they are also saved as files; a failed save
    // drops that setting silently.
    if (settings_.empty())
        for (const AutoAdjustSetting& s : BuiltInSettings()) Add(ini, work, s);
}

bool AutoAdjustList::Add(core::IniStore& ini, const std::string& work, const AutoAdjustSetting& s, std::string* error) {
    if (static_cast<int>(settings_.size()) >= capacity_) {
        if (error) *error = "the list is full";
        return false;
    }
    // The setting is saved before it joins the list, so a failed save leaves the list unchanged.
    if (!SaveAutoAdjustSetting(ini, work, s, error)) return false;
    settings_.push_back(s);
    settings_.back().in_use = 1;
    return true;
}

bool AutoAdjustList::Remove(const std::string& work, std::size_t index) {
    if (index >= settings_.size()) return false;
    ::unlink(SettingFilePath(work, settings_[index].name).c_str());
    settings_.erase(settings_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

AdjustResult ApplyAutoAdjustSetting(const PictureView& pic, const AutoAdjustSetting& s, CurveSet& curves,
                                    const std::string& work) {
    AdjustResult r;
    // A setting with in_use of -1 changes nothing, not even the curves.
    if (s.in_use == -1) return r;
    switch (s.filter) {
        case kFilterSharpen: r.changed |= Sharpen(pic, s.p2, Trunc10(s.p3), s.p4); break;
        case kFilterNoise: r.changed |= RemoveNoise(pic, Trunc10(s.p1), Trunc10(s.p3), s.p4); break;
        case kFilterLab:
            r.code = LabFilter(pic, s.lab_params(), work);
            // Only a LabFilter code of 0 counts as a change; the code itself is returned for the
            // caller.
            r.changed |= r.code == 0;
            break;
        default: break;
    }
    // Hue, saturation and lightness are only shifted on 3-channel pictures.
    if (s.hsl_enabled && pic.channels == 3)
        r.changed |= ShiftHueSaturationLightness(pic, s.hue, s.saturation, s.lightness);
    // gray can only switch the caller's gray flag on, never off.
    if (s.gray) curves.gray = true;
    if (s.use_curves) {
        if (s.auto_first) AutoCorrect(pic, curves);
        for (int c = 0; c < 3; ++c) {
            ChannelCurve& k = curves.channel[c];
            k.shadows = s.curves[c].shadows;
            k.midtones = s.curves[c].midtones;
            k.highlights = s.curves[c].highlights;
            // End points change only in relative mode, by adding to the current values, which
            // AutoCorrect may have just set. Example: black -5 plus a stored 3 gives -2, clamped
            // to ±100. Otherwise the stored black and white are not used.
            if (s.relative_end_points) {
                k.black = std::clamp(k.black + s.curves[c].black, -100, 100);
                k.white = std::clamp(k.white + s.curves[c].white, -100, 100);
            }
        }
    }
    return r;
}

}  // namespace kavio::colour
