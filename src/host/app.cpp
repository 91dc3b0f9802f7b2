#include "host/app.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "host/host.hpp"
#include "proto/session.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace zintra::host {
namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;

std::filesystem::path utf8Path(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    data.resize(kMaxConfigBytes + 1);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (in.bad()) return std::nullopt;
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxConfigBytes) return std::nullopt;
    return data;
}

}  // namespace

App::App(const Options& opts, Platform p, const Texts& t, const Clock& c)
    : options(opts), texts(t), clock(c), platform(p) {
    decideIdentity();
    // Room and key were generated or passed the same parse: this cannot fail.
    auto fragment = proto::ParseFragment(room + "." + key);
    linkKey = fragment.value().key;
    linkCipher = proto::NewCipher(linkKey).value();
    loadChannel();
}

App::~App() { tasks_.stopAndJoin(); }

void App::decideIdentity() {
    static const std::regex fiveDigits("^[0-9]{5}$");
    if (proto::ParseFragment(options.resume) && std::regex_match(options.secret, fiveDigits)) {
        std::string_view resume = options.resume;
        if (resume.starts_with('#')) resume.remove_prefix(1);
        const auto dot = resume.find('.');
        room = std::string(resume.substr(0, dot));
        key = std::string(resume.substr(dot + 1));
        secret_ = options.secret;
        return;
    }
    auto session = proto::NewSession();
    room = std::move(session.room);
    key = std::move(session.key);
    secret_ = proto::randomDigits(5);
}

std::string App::code() const {
    std::lock_guard lock(mu_);
    if (short_.empty()) return {};
    const std::string s = short_ + secret_;
    return s.substr(0, 3) + " " + s.substr(3, 3) + " " + s.substr(6);
}

void App::refreshCode() {
    if (auto c = code(); !c.empty()) platform.ui.showCode(c);
}

std::string App::link() const { return options.site + "#" + room + "." + key; }

std::string App::secret() const {
    std::lock_guard lock(mu_);
    return secret_;
}

std::string App::shortCode() const {
    std::lock_guard lock(mu_);
    return short_;
}

void App::setShortCode(std::string s) {
    std::lock_guard lock(mu_);
    short_ = std::move(s);
}

std::shared_ptr<Host> App::current() const {
    std::lock_guard lock(mu_);
    return cur_;
}

bool App::countFailure() {
    std::lock_guard lock(mu_);
    if (++failures_ < 3) return false;
    secret_ = proto::randomDigits(5);
    failures_ = 0;
    return true;
}

void App::resetFailures() {
    std::lock_guard lock(mu_);
    failures_ = 0;
}

Clock::Duration App::consentWait() const {
    std::lock_guard lock(mu_);
    return consent_.waitAt(clock.now());
}

Clock::Duration App::consentRefused() {
    std::lock_guard lock(mu_);
    return consent_.refused(clock.now());
}

void App::consentAccepted() {
    std::lock_guard lock(mu_);
    consent_.accepted();
}

void App::loadChannel() {
    const std::string exe = platform.shell.executablePath();
    const auto slash = exe.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    const std::string fileName = slash == std::string::npos ? exe : exe.substr(slash + 1);

    std::string channelText = options.channel;
    std::string helperName = options.helperName;
    if (channelText.empty()) {
        if (auto data = readSmallFile(utf8Path(dir + "zintra.json"))) {
            auto config = util::JsonObject::parse(*data);
            if (config.valid()) {
                channelText = config.text("Channel");
                helperName = config.text("HelperName");
            }
        }
    }
    if (channelText.empty()) {
        static const std::regex pattern(R"(Zintra[_-]([A-Za-z0-9_-]{12})\.([A-Za-z0-9_-]{87}))");
        std::smatch m;
        if (std::regex_search(fileName, m, pattern)) channelText = m[1].str() + "." + m[2].str();
    }
    auto channel = proto::ParseChannel(channelText);
    if (!channel) return;
    chanID = channel->id;
    chanPub = channel->key;
    helper = std::string(util::trimSpace(helperName));
    if (helper.empty()) helper = texts.defaultHelper();
}

}  // namespace zintra::host
