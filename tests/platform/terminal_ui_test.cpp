/*
 * Tests the line protocol of the terminal front end: each UI change becomes one escaped text line,
 * a consent question blocks the asking thread until a later input line answers it, and an optional
 * ConsentReader also prints a prompt for a person. askConsent runs on a std::async thread while
 * the test, acting as the input loop, waits for the consent line in a LineLog and then calls
 * offerAnswer, which is taken only once a question is shown. Questions are served one at a time;
 * end of input and a stop request both refuse.
 */
#include "platform/posix/terminal_ui.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>

#include "line_log.hpp"

namespace zintra::platform {
namespace {

using namespace std::chrono_literals;
using testing::LineLog;

// One kind of line: a label for failure output, the UI call to make and the single line it must
// print.
struct LineCase {
    const char* name;
    std::function<void(TerminalUi&)> call;
    const char* line;
};

// A newline in the text is written as \n and a backslash as \\, so every change stays on one line;
// a warning status prints kind 2 and an active status kind 1.
TEST(TerminalUi, PrintsOneEscapedLinePerChange) {
    const LineCase cases[] = {
        {"code", [](TerminalUi& ui) { ui.showCode("ABC D12 345"); }, "code ABC D12 345"},
        {"link", [](TerminalUi& ui) { ui.showLink("https://h/zintra/#r.k"); }, "link https://h/zintra/#r.k"},
        {"status", [](TerminalUi& ui) { ui.setStatus(host::StatusKind::Warning, "Cannot\nreach"); },
         "status 2 Cannot\\nreach"},
        {"active status", [](TerminalUi& ui) { ui.setStatus(host::StatusKind::Active, "Session with Bob"); },
         "status 1 Session with Bob"},
        {"active", [](TerminalUi& ui) { ui.setActive(true); }, "active 1"},
        {"inactive", [](TerminalUi& ui) { ui.setActive(false); }, "active 0"},
        {"title", [](TerminalUi& ui) { ui.showTitle("Zintra 1.2.1"); }, "title Zintra 1.2.1"},
        {"label", [](TerminalUi& ui) { ui.showLabel("copy", "Copy link"); }, "label copy Copy link"},
        {"session title", [](TerminalUi& ui) { ui.setSessionTitle("a\\b"); }, "session-title a\\\\b"},
    };
    // A fresh stream and UI for each case, so exactly one line is expected.
    for (const auto& c : cases) {
        std::ostringstream out;
        TerminalOutput terminal(out);
        TerminalUi ui(terminal);
        c.call(ui);
        EXPECT_EQ(out.str(), std::string(c.line) + "\n") << c.name;
    }
}

TEST(TerminalUi, RequestLineOnlyWhenTheStateChanges) {
    std::ostringstream out;
    TerminalOutput terminal(out);
    TerminalUi ui(terminal);
    // Five calls print three lines: repeating the current state prints nothing.
    for (bool enabled : {true, true, false, false, true}) ui.setRequestEnabled(enabled);
    EXPECT_EQ(out.str(), "request 1\nrequest 0\nrequest 1\n");
}

// Surrounding spaces and a carriage return are trimmed and case is ignored; y and yes count in
// both languages, o and oui only in French, and anything else, the empty answer included, refuses.
TEST(TerminalUi, TheLanguagesYesAcceptsEverythingElseRefuses) {
    struct Case {
        const char* answer;
        bool english, french;
    } cases[] = {
        {"y", true, true},      {"yes", true, true},    {"YES", true, true},     {"Y", true, true},
        {" yes\r", true, true}, {"o", false, true},     {"oui", false, true},    {"OUI", false, true},
        {"Oui ", false, true},  {"O", false, true},     {"n", false, false},     {"no", false, false},
        {"non", false, false},  {"", false, false},     {"yess", false, false},  {"y es", false, false},
        {"ou", false, false},   {"ouii", false, false}, {"o ui", false, false},  {"0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isYes(c.answer, false), c.english) << "English \"" << c.answer << '"';
        EXPECT_EQ(isYes(c.answer, true), c.french) << "French \"" << c.answer << '"';
    }
}

class Consent : public ::testing::Test {
protected:
    // askConsent blocks until an answer, a stop or the end of input, so it runs on its own thread
    // and the result comes back through the future.
    std::future<bool> ask(const std::string& question, std::stop_token stop = {}) {
        return std::async(std::launch::async, [this, question, stop] { return ui.askConsent("Zintra", question, stop); });
    }

    LineLog log;
    TerminalOutput terminal{log.stream()};
    TerminalUi ui{terminal};
};

TEST_F(Consent, TheLineAfterTheQuestionIsTheAnswer) {
    // An answer with no pending question is rejected, not saved for a later one.
    EXPECT_FALSE(ui.offerAnswer("y")) << "no question is pending yet";
    auto answer = ask("Let Bob\nsee your screen?");
    // Answering before the question line appears would race with askConsent and could be rejected.
    ASSERT_TRUE(log.waitFor("consent Let Bob\\nsee your screen?"));
    EXPECT_TRUE(ui.offerAnswer("yes"));
    EXPECT_FALSE(ui.offerAnswer("no")) << "the question already has its answer";
    EXPECT_TRUE(answer.get());
}

TEST_F(Consent, ARefusalIsFinal) {
    auto answer = ask("Allow?");
    ASSERT_TRUE(log.waitFor("consent Allow?"));
    // Any non-yes answer is still taken and refuses; the question is not asked again.
    ASSERT_TRUE(ui.offerAnswer("later"));
    EXPECT_FALSE(answer.get());
}

TEST_F(Consent, EndOfInputRefusesThePendingQuestionAndEveryLaterOne) {
    auto pending = ask("First?");
    ASSERT_TRUE(log.waitFor("consent First?"));
    // After inputClosed no answer can arrive, so the pending question and every later one are
    // refused at once.
    ui.inputClosed();
    EXPECT_FALSE(pending.get());
    EXPECT_FALSE(ask("Second?").get());
    // A later question is still printed even though its answer is already known.
    EXPECT_TRUE(log.waitFor("consent Second?")) << "the question is still shown";
}

TEST_F(Consent, StopRefuses) {
    std::stop_source stop;
    auto answer = ask("Allow?", stop.get_token());
    ASSERT_TRUE(log.waitFor("consent Allow?"));
    stop.request_stop();
    EXPECT_FALSE(answer.get());
    // After the stop the question no longer waits, so the answer is rejected.
    EXPECT_FALSE(ui.offerAnswer("y")) << "nothing waits any more";
}

TEST_F(Consent, ASecondQuestionWaitsUntilTheFirstIsAnswered) {
    auto first = ask("First?");
    ASSERT_TRUE(log.waitFor("consent First?"));
    auto second = ask("Second?");
    // A short wait proves the second question is held back while the first is pending.
    EXPECT_FALSE(log.waitFor("consent Second?", 50ms));
    // Answering the first question releases the second, which is then printed and answered in
    // turn.
    ASSERT_TRUE(ui.offerAnswer("n"));
    ASSERT_TRUE(log.waitFor("consent Second?"));
    ASSERT_TRUE(ui.offerAnswer("y"));
    EXPECT_FALSE(first.get());
    EXPECT_TRUE(second.get());
}

// A person at a terminal reads the question as lines with a prompt; the
// consent line for programs stays one escaped line.
TEST(TerminalUiReader, APersonReadsTheQuestionAndAnswersInTheirLanguage) {
    struct Case {
        bool french;
        const char* answer;
        bool accepted;
        const char* prompt;
    } cases[] = {
        {false, "yes", true, "\nLet Bob\nsee your screen.\n\nAccept? [y/N] "},
        {true, "oui", true, "\nLet Bob\nsee your screen.\n\nAccept? [o/N] "},
        {true, "O", true, "\nLet Bob\nsee your screen.\n\nAccept? [o/N] "},
        {false, "oui", false, "\nLet Bob\nsee your screen.\n\nAccept? [y/N] "},
    };
    for (const auto& c : cases) {
        LineLog log;
        TerminalOutput terminal(log.stream());
        std::ostringstream person;
        // The reader writes the human prompt to its own stream, with [o/N] when it is set to
        // French and [y/N] otherwise.
        TerminalUi ui(terminal, ConsentReader{c.french, &person});
        auto answer = std::async(std::launch::async, [&] {
            return ui.askConsent("Zintra", "Let Bob\nsee your screen.\n\nAccept?", {});
        });
        // The program line still escapes the newlines while the person sees them as real line
        // breaks.
        ASSERT_TRUE(log.waitFor("consent Let Bob\\nsee your screen.\\n\\nAccept?"));
        ASSERT_TRUE(ui.offerAnswer(c.answer));
        // oui is refused when the reader is in English, since only y and yes count there.
        EXPECT_EQ(answer.get(), c.accepted) << c.answer;
        EXPECT_EQ(person.str(), c.prompt);
    }
}

TEST(TerminalUiReader, AWithdrawnQuestionIsSaidToBeSo) {
    LineLog log;
    TerminalOutput terminal(log.stream());
    std::ostringstream person;
    TerminalUi ui(terminal, ConsentReader{false, &person});
    std::stop_source withdraw;
    auto answer = std::async(std::launch::async, [&] { return ui.askConsent("Zintra", "Allow?", withdraw.get_token()); });
    ASSERT_TRUE(log.waitFor("consent Allow?"));
    withdraw.request_stop();
    EXPECT_FALSE(answer.get());
    // The prompt is followed by a line saying the question was withdrawn.
    EXPECT_EQ(person.str(), "\nAllow? [y/N] \n(question withdrawn)\n");
}

}  // namespace
}  // namespace zintra::platform
