// Start-up identity: fresh or resumed, the displayed code and the link.

#include <filesystem>
#include <fstream>

#include "host_fixture.hpp"
#include "proto/channel.hpp"
#include "proto/session.hpp"
#include "util/base64url.hpp"

namespace zintra::host::testing {
namespace {

class Identity : public HostFixture {
protected:
    // Builds the App without its loop, so only the identity it derives at construction is
    // examined.
    App make(Options o) { return App(o, Platform{ui, clipboard, shell, dialer, desktop}, Texts(false), clock); }
};

TEST_F(Identity, ResumeNeedsAValidFragmentAndExactlyFiveDigits) {
    Options o = fixedIdentity();
    {
        App resumed = make(o);
        EXPECT_EQ(resumed.room, kRoom);
        EXPECT_EQ(resumed.key, kKey);
        EXPECT_EQ(resumed.secret(), kDigits);
        EXPECT_EQ(resumed.link(), std::string("https://relay.test/zintra/#") + kRoom + "." + kKey);
    }
    // Each secret has the wrong length or a non-digit, so the resumed room and key are dropped and
    // a fresh room, a 22-character key and a new five-digit secret are made.
    for (const char* secret : {"1234", "123456", "1234a", ""}) {
        o.secret = secret;
        App fresh = make(o);
        EXPECT_NE(fresh.room, kRoom) << secret;
        EXPECT_TRUE(proto::ValidRoom(fresh.room));
        EXPECT_EQ(fresh.key.size(), 22u);
        EXPECT_EQ(fresh.secret().size(), 5u);
    }
}

TEST_F(Identity, SiteWithoutSlashIsUsedVerbatim) {
    Options o = fixedIdentity();
    // With no trailing slash the '#' and fragment are appended directly to the site.
    o.site = "https://example.test/help";
    EXPECT_EQ(make(o).link(), std::string("https://example.test/help#") + kRoom + "." + kKey);
}

TEST_F(Identity, DisplayedCodeGroupsShortCodeAndDigits) {
    App a = make(fixedIdentity());
    // Before a short code arrives the code is empty and refreshCode shows nothing.
    EXPECT_EQ(a.code(), "");
    a.refreshCode();
    EXPECT_EQ(ui.count("code"), 0);  // nothing to show yet
    struct Case {
        std::string shortCode, code;
    } cases[] = {{"ABCD", "ABC D12 345"}, {"ABC", "ABC 123 45"}, {"A", "A12 345 "}};
    for (const auto& c : cases) {
        a.setShortCode(c.shortCode);
        EXPECT_EQ(a.code(), c.code);
    }
}

}  // namespace
}  // namespace zintra::host::testing

namespace zintra::host::testing {
namespace {

class Channel : public Identity {
protected:
    // Each test gets its own directory, named by the run's seed and the test name, holding both
    // the config file and the fake executable path.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("zintra-channel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    proto::ChannelKeyPair a = proto::GenerateChannelKeyPair(), b = proto::GenerateChannelKeyPair();
    // A channel string is a twelve-character ID, a dot and the public key in base64url.
    std::string channelA = "channelAAAAA." + util::base64UrlEncode(a.publicKey.bytes);
    std::string channelB = "channelBBBBB." + util::base64UrlEncode(b.publicKey.bytes);

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void writeConfig(const std::string& text) { std::ofstream(dir / "zintra.json") << text; }
    void exeNamed(const std::string& name) { shell.exePath = (dir / name).string(); }
};

// The channel comes from the option, else the file, else the executable name; the helper name
// comes from the file whenever it is read (trimmed, key names matched in any case), else from the
// option.
TEST_F(Channel, Precedence) {
    // A copy suffix such as " (1)" after the channel still lets the name yield it.
    exeNamed("Zintra-" + channelB + " (1).exe");
    writeConfig(R"({"channel":")" + channelA + R"(","HELPERNAME":" Ann "})");
    Options o = fixedIdentity();
    o.helperName = "Bob";
    {
        App fromFile = make(o);
        EXPECT_EQ(fromFile.chanID, "channelAAAAA");
        EXPECT_EQ(fromFile.helper, "Ann");
    }
    o.channel = channelB;
    {
        App fromOption = make(o);  // the file is not read
        EXPECT_EQ(fromOption.chanID, "channelBBBBB");
        EXPECT_EQ(fromOption.helper, "Bob");
    }
    o.channel.clear();
    writeConfig(R"({"Channel":"","HelperName":"Cy"})");
    {
        App fromName = make(o);  // the file's empty channel falls through to the name; its helper name stays
        EXPECT_EQ(fromName.chanID, "channelBBBBB");
        EXPECT_EQ(fromName.helper, "Cy");
    }
}

TEST_F(Channel, InvalidOrUnreadableSources) {
    exeNamed("Zintra_" + channelB + ".exe");
    Options o = fixedIdentity();
    // A file that starts with a byte-order mark is not read at all, so the channel falls through
    // to the executable name.
    writeConfig("\xEF\xBB\xBF{\"Channel\":\"" + channelA + "\"}");  // a byte-order mark: ignored as a whole
    EXPECT_EQ(make(o).chanID, "channelBBBBB");
    writeConfig(R"({"Channel":"not a channel"})");  // invalid: no fall-through to the name
    {
        App none = make(o);
        EXPECT_FALSE(none.chanPub);
        EXPECT_EQ(none.helper, "");
    }
    std::filesystem::remove(dir / "zintra.json");
    // A blank helper name gives the default "your helper" once a channel is found.
    o.helperName = "   ";
    App fromName = make(o);
    EXPECT_EQ(fromName.chanID, "channelBBBBB");
    EXPECT_EQ(fromName.helper, "your helper");
    // A name carrying no channel leaves the host without one.
    exeNamed("zintra.exe");
    EXPECT_FALSE(make(fixedIdentity()).chanPub);
}

}  // namespace
}  // namespace zintra::host::testing
