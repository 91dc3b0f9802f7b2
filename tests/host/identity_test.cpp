// Start-up identity: fresh or resumed, the displayed code and the link.

#include "host_fixture.hpp"
#include "proto/session.hpp"

namespace zintra::host::testing {
namespace {

class Identity : public HostFixture {
protected:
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
    o.site = "https://example.test/help";
    EXPECT_EQ(make(o).link(), std::string("https://example.test/help#") + kRoom + "." + kKey);
}

TEST_F(Identity, DisplayedCodeGroupsShortCodeAndDigits) {
    App a = make(fixedIdentity());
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
