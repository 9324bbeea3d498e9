// log_capture.hpp: records every log record of the core while a test runs.
//
//   LogCapture logs;
//   ... code that logs ...
//   CHECK_EQ(logs.records().size(), 1u);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"

namespace tessarin::testing {

// One record the capture sink received. The message is copied into an owned string because the
// sink is handed only a string_view.
struct LogRecord {
    log::Target target;
    log::Level level;
    std::string message;
};

class LogCapture {
   public:
    // Every LogCapture shares one static store, so clearing it first drops records left by an
    // earlier capture before the sink starts appending.
    LogCapture() {
        store().clear();
        log::set_sink(&sink());
    }
    // Passes nullptr rather than whatever sink was set before this capture.
    ~LogCapture() { log::set_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const { return store(); }
    void clear() { store().clear(); }

   private:
    static std::vector<LogRecord>& store() {
        static std::vector<LogRecord> records;
        return records;
    }
    // The first callable accepts every target and level, so every record reaches the second, which
    // keeps target, level and message and drops the file and line.
    static const log::Sink& sink() {
        static const log::Sink capture{[](log::Target, log::Level) { return true; },
                                       [](log::Target target, log::Level level, std::string_view message, const char*,
                                          int) { store().push_back({target, level, std::string(message)}); }};
        return capture;
    }
};

}  // namespace tessarin::testing
