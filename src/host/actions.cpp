// The window's actions: copy the link, e-mail it, stop the session, relaunch
// as administrator.

#include "host/actions.hpp"

#include "host/app.hpp"
#include "host/host.hpp"

namespace zintra::host {
namespace {

bool staysUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '$': case '&': case '+': case ':': case '=': case '@':
            return true;
        default:
            return false;
    }
}

// One argument as the Windows command-line parser reads it back: plain when
// it has no space, tab or quote, else quoted with backslashes before quotes
// (and at the end) doubled.
std::string windowsArgument(std::string_view arg, bool alwaysQuote = false) {
    if (!alwaysQuote && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace

std::string percentEncodePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (staysUnescaped(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string mailtoAddress(std::string_view subject, std::string_view body) {
    return "mailto:?subject=" + percentEncodePathSegment(subject) + "&body=" + percentEncodePathSegment(body);
}

std::string relaunchParameters(const RelaunchIdentity& id, std::string_view channel, std::string_view helperName) {
    std::string p = "-resume " + id.room + "." + id.key + " -secret " + id.secret;
    if (!id.shortCode.empty()) p += " -short " + id.shortCode;
    if (!channel.empty()) p += " -channel " + windowsArgument(channel);
    if (!helperName.empty()) {
        std::string name;
        for (char c : helperName) {
            if (c != '"') name += c;
        }
        // Always quoted; backslashes that would escape the closing quote are doubled.
        p += " -helper-name " + windowsArgument(name, true);
    }
    return p;
}

void App::onCopy() {
    platform.clipboard.writeText(link());
    platform.ui.setStatus(StatusKind::Normal, texts.linkCopied());
}

void App::onEmail() {
    const std::string body = texts.emailBody(link(), code(), options.site);
    platform.shell.writeMail(texts.emailSubject(), body);
}

void App::onStop() {
    auto host = current();
    if (!host) return;
    // The session's effects end first; the viewer is told once the link has
    // room, and the connection closes last.
    const Ticket pairing = host->pairingTicket();
    host->stop(texts.reasonStoppedByYou());
    (void)host->sendState("stopped", pairing);
    host->closeNow();
}

void App::onAdmin() {
    RelaunchIdentity id;
    {
        std::lock_guard lock(mu_);
        id = {room, key, secret_, short_};
    }
    const std::string parameters = relaunchParameters(id, options.channel, options.helperName);
    {
        std::lock_guard lock(mu_);
        if (cur_) cur_->closeNow();
    }
    if (platform.shell.relaunchElevated(parameters)) platform.shell.exitProcess(0);
    platform.ui.setStatus(StatusKind::Warning, texts.elevationDeclined());
}

}  // namespace zintra::host
