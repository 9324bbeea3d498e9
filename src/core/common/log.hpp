// log.hpp: the logging facade of the core.
//
// The core writes diagnostics as (target, level, message) records through a
// sink installed by whoever embeds it (the Python binding installs a bridge to
// the `logging` module). Two rules keep logging free where it is not wanted:
//
//  * Records above kMaxLevel are compiled out: a TESSARIN_LOG at trace level
//    is an empty statement, so per-monomial trace calls in hot loops cost
//    nothing and their arguments are never evaluated.
//  * Below that, the sink is asked whether the (target, level) pair is enabled
//    before the message is formatted; a dropped record is never formatted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace tessarin::log {

enum class Level : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };
inline constexpr int kLevelCount = 5;

// The source modules named in records. A target's name uses "::" separators.
enum class Target : std::uint8_t { Polynomial = 0, MergeBtreemaps = 1, SdpRelaxation = 2 };
inline constexpr int kTargetCount = 3;

constexpr std::string_view target_name(Target target) {
    switch (target) {
        case Target::Polynomial: return "tessarin::polynomials::polynomial";
        case Target::MergeBtreemaps: return "tessarin::polynomials::utils::merge_btreemaps";
        case Target::SdpRelaxation: return "tessarin::relaxations::sdp_relaxation";
    }
    return "tessarin";
}

// Records less severe than this never leave the core.
inline constexpr Level kMaxLevel = Level::Debug;

struct Sink {
    bool (*enabled)(Target, Level) = nullptr;
    void (*write)(Target, Level, std::string_view message, const char* file, int line) = nullptr;
};

// Install the sink; nullptr (the default) drops every record.
void set_sink(const Sink* sink) noexcept;
const Sink* current_sink() noexcept;

inline bool enabled(Target target, Level level) {
    const Sink* sink = current_sink();
    return sink != nullptr && sink->enabled != nullptr && sink->enabled(target, level);
}

inline void write(Target target, Level level, std::string_view message, const char* file, int line) {
    const Sink* sink = current_sink();
    if (sink != nullptr && sink->write != nullptr) sink->write(target, level, message, file, line);
}

}  // namespace tessarin::log

#define TESSARIN_LOG(target, level, ...)                                                                  \
    do {                                                                                                  \
        if constexpr (static_cast<int>(::tessarin::log::Level::level) <=                                  \
                      static_cast<int>(::tessarin::log::kMaxLevel)) {                                     \
            if (::tessarin::log::enabled(::tessarin::log::Target::target, ::tessarin::log::Level::level)) \
                ::tessarin::log::write(::tessarin::log::Target::target, ::tessarin::log::Level::level,    \
                                       ::tessarin::str_format(__VA_ARGS__), __FILE__, __LINE__);          \
        }                                                                                                 \
    } while (0)
