#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What the analytics event "host_info" tells of the computer: its processor from /proc and
// the cpufreq folder of sysfs, its display adapters from the DRM folder of sysfs, and its
// screen from Qt. Each field is text as read (several processors or adapters give several
// values, one a line); a field whose source is missing or malformed is empty (logged).
// Everything read is outside input: each file is read up to a bound, and what comes back is
// valid UTF-8 without control characters.

namespace ombi::frontend {

struct host_info_screen {
    int bits_per_pixel = 0;
    int width = 0; // physical pixels
    int height = 0;
    double refresh_rate = 0;
};

struct host_info_sources {
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path sys_root = "/sys";
    // The primary screen; none without one.
    std::optional<host_info_screen> screen;
};

struct host_info {
    std::string current_clock_speed; // MHz
    std::string family;
    std::string load_percentage;
    std::string manufacturer;
    std::string max_clock_speed; // MHz
    std::string name;
    std::string number_of_cores;
    std::string bits_per_pixel;
    std::string adapter_compatibility;
    std::string horizontal_resolution;
    std::string video_name;
    std::string video_processor;
    std::string adapter_ram; // bytes
    std::string refresh_rate;
    std::string vertical_resolution;

    // From this computer and its primary screen (GUI thread: it asks Qt for the screen).
    static host_info collect();
    static host_info collect(const host_info_sources& sources);
    // The primary screen as Qt sees it; none without a screen.
    static std::optional<host_info_screen> primary_screen();
};

} // namespace ombi::frontend
