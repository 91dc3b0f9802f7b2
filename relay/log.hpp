#pragma once
// The relay's log: one line per event on stderr, each with its time and
// level, below --log-level left out. Lines name client addresses and counts,
// never a key, a short code, a full room id or anything a client sent.

#include <optional>
#include <string>
#include <string_view>

namespace zintra::relay {

enum class LogLevel { error = 0, warn = 1, info = 2, debug = 3 };

std::optional<LogLevel> parseLogLevel(std::string_view name);
std::string_view logLevelName(LogLevel level);

void setLogLevel(LogLevel level);
bool logs(LogLevel level);

// printf-style; the line break is added.
void logLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zintra::relay
