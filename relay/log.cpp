/*
 * Writes timestamped lines to stderr for messages that pass a process-wide level, kept atomic so
 * any thread may set or test it.
 */
#include "relay/log.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace zintra::relay {

namespace {
std::atomic<int> gLevel{static_cast<int>(LogLevel::info)};
}

std::optional<LogLevel> parseLogLevel(std::string_view name) {
    for (auto level : {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug}) {
        // Exact lower-case names only: "WARN" gives nullopt.
        if (logLevelName(level) == name) return level;
    }
    return std::nullopt;
}

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::error: return "error";
        case LogLevel::warn: return "warn";
        case LogLevel::info: return "info";
        case LogLevel::debug: return "debug";
    }
    // Reached only for a value outside the enum's four.
    return "info";
}

void setLogLevel(LogLevel level) { gLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

// A message passes when its enum value is at most the set one.
bool logs(LogLevel level) { return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed); }

void logLine(LogLevel level, const char* format, ...) {
    if (!logs(level)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 1023 characters plus its terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    // UTC to the second, written with gmtime_r so threads do not share a result buffer.
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // One call per line, so lines from several threads do not interleave.
    std::fprintf(stderr, "%s zintra-relay %s: %s\n", when, logLevelName(level).data(), text);
}

}  // namespace zintra::relay
