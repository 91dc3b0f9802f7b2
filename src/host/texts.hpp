#pragma once
// Every text the user sees, in English and French. A Texts value is chosen
// once at start-up from the interface language and never changes.

#include <map>
#include <string>
#include <string_view>

namespace zintra::host {

inline constexpr std::string_view kVersion = "1.2.1";

class Texts {
public:
    explicit Texts(bool french) : fr_(french) {}
    bool french() const { return fr_; }

    std::string title(bool admin) const;
    // The nine window labels by key: give_code, or_link, copy, email, request,
    // waiting, admin, stop, footer.
    std::map<std::string, std::string> labels(std::string_view helper, std::string_view footerAddress) const;

    // Connection loop.
    std::string cannotReach() const;
    std::string waiting() const;
    std::string unavailable() const;
    std::string reasonConnectionLost() const;
    std::string reasonHelperDisconnected() const;
    std::string reasonHelperEnded() const;
    std::string reasonStoppedByYou() const;

    // Pairing and consent.
    std::string someone() const;
    std::string asking(std::string_view name) const;
    std::string consentQuestion(std::string_view name) const;
    std::string sessionActive(std::string_view name) const;
    std::string declined() const;
    std::string wrongCodes() const;
    std::string sessionEnded(std::string_view reason) const;
    std::string consoleTitleActive() const;

    // Help request.
    std::string defaultHelper() const;
    std::string requestSentTo(std::string_view helper) const;
    std::string requestStored(std::string_view helper) const;
    std::string requestFailed() const;
    // A second press of the button while a request is on its way, or just after it went.
    std::string requestInProgress() const;
    std::string requestJustSent() const;

    // Window actions.
    std::string linkCopied() const;
    std::string emailSubject() const;
    std::string emailBody(std::string_view link, std::string_view code, std::string_view site) const;
    std::string elevationDeclined() const;

private:
    std::string pick(std::string_view en, std::string_view fr) const { return std::string(fr_ ? fr : en); }
    bool fr_;
};

}  // namespace zintra::host
