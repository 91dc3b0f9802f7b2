#pragma once
// What the host core needs from the operating system. Each platform
// (platform/win32, platform/posix) implements these once; the core makes no
// OS calls of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zintra::host {

enum class StatusKind { Normal = 0, Active = 1, Warning = 2 };

// The main window as the core sees it. Called from any thread.
class Ui {
public:
    virtual ~Ui() = default;
    virtual void showCode(const std::string& code) = 0;
    virtual void showLink(const std::string& link) = 0;
    virtual void setStatus(StatusKind kind, const std::string& text) = 0;
    virtual void setActive(bool active) = 0;
    // Blocks the calling task until the user answers; true only for Yes.
    // Gives up (false) when stop is requested.
    virtual bool askConsent(const std::string& caption, const std::string& question, std::stop_token stop) = 0;
    virtual void setRequestEnabled(bool enabled) = 0;
    // Title text that tells whether a session runs ("" restores the default).
    virtual void setSessionTitle(const std::string& title) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Changes whenever the clipboard's content changes.
    virtual std::uint32_t sequenceNumber() = 0;
    virtual std::optional<std::string> readText() = 0;
    virtual bool writeText(std::string_view utf8) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual bool isAdmin() = 0;
    // Full path of the running executable, or "" when unknown.
    virtual std::string executablePath() = 0;
    virtual std::string computerName() = 0;
    virtual std::string userName() = 0;
    virtual bool shellExecute(const std::string& verb, const std::string& file, const std::string& parameters) = 0;
    // Ends the process at once with the given status.
    [[noreturn]] virtual void exitProcess(int status) = 0;
};

// One message from the relay connection.
struct RelayMessage {
    bool text = false;
    std::string data;
};

// One relay connection (the host's, or a help request's notify connection).
class RelayLink {
public:
    virtual ~RelayLink() = default;
    virtual void setReadLimit(std::size_t bytes) = 0;
    // One whole message; when the peer closed, the error text names its close status.
    virtual Result<RelayMessage> read() = 0;
    virtual Result<void> writeBinary(std::string_view data, std::chrono::milliseconds timeout) = 0;
    // Closes at once without the closing handshake; unblocks read and write.
    virtual void closeNow() = 0;
};

class RelayDialer {
public:
    virtual ~RelayDialer() = default;
    virtual Result<std::unique_ptr<RelayLink>> dial(const std::string& url, std::chrono::milliseconds timeout) = 0;
};

}  // namespace zintra::host
