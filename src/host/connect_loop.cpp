// The relay connection loop: dial, run, re-dial with fixed pauses, and give up
// after the seventh refusal (close status 4009) in a row. A relay that closes
// for its restart (1012) is dialled again at once: another instance, or the
// restarted one, takes the host back without the usual pause.

#include "host/app.hpp"
#include "host/host.hpp"

namespace zintra::host {

void App::connectLoop(std::stop_token stop) {
    int attempts = 0;
    int refusals = 0;
    Ui& ui = platform.ui;
    while (!stop.stop_requested()) {
        std::string shortCode = this->shortCode();
        if (shortCode.empty()) shortCode = options.shortCode;
        const std::string url = options.relay + "?role=host&room=" + room + "&short=" + shortCode;

        auto conn = platform.dialer.dial(url, timings.dialTimeout);
        if (!conn) {
            if (attempts == 0) ui.setStatus(StatusKind::Warning, texts.cannotReach());
            ++attempts;
            clock.sleepFor(timings.afterFailedDial, stop);
            continue;
        }
        (*conn)->setReadLimit(kMaxIncomingMessage);
        auto host = std::make_shared<Host>(*this, std::move(*conn));
        {
            std::lock_guard lock(mu_);
            cur_ = host;
        }
        ui.setStatus(StatusKind::Normal, texts.waiting());

        Error ended;
        {
            // Leaving (shutdown) closes the connection so that run() returns.
            std::stop_callback closeOnStop(stop, [&host] { host->closeNow(); });
            ended = host->run();
        }
        host->connectionEnded();
        host->closeNow();

        if (ended.message.find("4009") != std::string::npos) {
            if (++refusals > kMaxRefusals) {
                ui.setStatus(StatusKind::Warning, texts.unavailable());
                return;
            }
            ++attempts;
            clock.sleepFor(timings.afterRefusal, stop);
            continue;
        }
        refusals = 0;
        if (ended.message.find("1012") == std::string::npos) clock.sleepFor(timings.afterNormalEnd, stop);
        attempts = 0;
    }
}

}  // namespace zintra::host
