// The message input's rules: when Send can show, the credit count, the add-files and
// web-search buttons, the heights it reports, and the registry values it follows.

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"
#include "providers/registry_fixture.h"

#include "providers/settings_providers.h"
#include "screens/chat_view/chat_view_layout.h"
#include "screens/chat_view/message_input_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Builds a balance with only the fields these rules read. With fetched false, lastUpdated stays
// unset, which is how the tests express a balance that was never loaded, as opposed to one loaded
// with 0 credits.
CachedCreditBalance balance(int credits, bool supports, bool fetched)
{
    CachedCreditBalance b;
    b.credits = credits;
    b.supportsBalance = supports;
    b.isStale = false;
    if (fetched)
        b.lastUpdated = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    return b;
}

TEST(MessageInputRules, SendNeedsSomethingBesidesWhiteSpace)
{
    struct Case {
        const char *text;
        bool hasText;
    };
    const Case cases[] = {
        {"", false}, {"   ", false}, {"\n\n", false}, {" \t\n ", false}, {" word ", true}, {"\nx", true},
    };
    // One character that is not white space is enough, wherever it stands: " word " and "\nx"
    // count as text, while any mix of blanks, tabs and line breaks does not.
    for (const Case &c : cases)
        EXPECT_EQ(messageInputHasText(QString::fromUtf8(c.text)), c.hasText) << c.text;
}

TEST(MessageInputRules, ButtonsAndCreditCount)
{
    struct Case {
        const char *name;
        MessageInputSettings settings;
        bool hasText;
        MessageInputLook look;
    };
    const QString tip = QStringLiteral("webSearchTooltip");
    const QString needsBalance = QStringLiteral("webSearchRequiresBalanceTooltip");
    // The rows are positional, so a new field in either struct shifts them. Read together they
    // say: web search shows with cloud on or with openrouter, and is allowed with credits or with
    // openrouter. The highlight needs both the toggle and permission, so the openai row has the
    // toggle on but no highlight. The count needs a fetched, supported balance, the credits switch
    // off and no text.
    const Case cases[] = {
        {"cloud off, no provider: neither button, count shown",
         {false, balance(1234, true, true), false, false, std::nullopt}, false,
         {false, false, true, false, tip, true, QStringLiteral("1234")}},
        {"typing hides the count",
         {false, balance(1234, true, true), false, false, std::nullopt}, true,
         {false, false, true, false, tip, false, {}}},
        {"a balance never fetched shows no count",
         {false, balance(0, true, false), false, false, std::nullopt}, false,
         {false, false, false, false, needsBalance, false, {}}},
        {"the credits switch hides the count",
         {true, balance(50, true, true), false, false, std::nullopt}, false,
         {false, false, true, false, tip, false, {}}},
        {"openrouter in any case: web search without cloud and without balance",
         {false, balance(0, false, true), false, true, QStringLiteral("OpenRouter")}, false,
         {false, true, true, true, tip, false, {}}},
        {"cloud on, other provider, no balance support: hint colour and balance tooltip",
         {false, balance(0, false, true), true, true, QStringLiteral("openai")}, false,
         {true, true, false, false, needsBalance, false, {}}},
        {"cloud on, zero credits: not allowed",
         {false, balance(0, true, true), true, false, QStringLiteral("vovovuz")}, false,
         {true, true, false, false, needsBalance, true, QStringLiteral("0")}},
        {"cloud on, credits: allowed, toggle on is highlighted",
         {false, balance(7, true, true), true, true, QStringLiteral("vovovuz")}, true,
         {true, true, true, true, tip, false, {}}},
        {"resolution still loading counts as not openrouter",
         {false, balance(0, false, false), false, true, std::nullopt}, false,
         {false, false, false, false, needsBalance, false, {}}},
    };
    // Every field is checked on its own with the row's name, so one wrong rule shows up as the
    // exact fields and rows it breaks.
    for (const Case &c : cases) {
        const MessageInputLook look = messageInputLook(c.settings, c.hasText);
        EXPECT_EQ(look.addFilesVisible, c.look.addFilesVisible) << c.name;
        EXPECT_EQ(look.webSearchVisible, c.look.webSearchVisible) << c.name;
        EXPECT_EQ(look.canWebSearch, c.look.canWebSearch) << c.name;
        EXPECT_EQ(look.webSearchHighlighted, c.look.webSearchHighlighted) << c.name;
        EXPECT_EQ(look.webSearchTooltipKey, c.look.webSearchTooltipKey) << c.name;
        EXPECT_EQ(look.creditCountVisible, c.look.creditCountVisible) << c.name;
        EXPECT_EQ(look.creditText, c.look.creditText) << c.name;
    }
}

// A new height is compared with the last one reported, not with the last one laid out. After 100,
// both 100.8 and 101 stay silent because the difference is at most 1, and 102 goes out. Then 103
// is exactly 1 away and silent, while 103.5 is 1.5 away and reported. Comparing with the previous
// layout instead would let slow growth go unreported.
TEST(MessageInputState, ReportsHeightChangesOfMoreThanOnePixel)
{
    MessageInputState state;
    QSignalSpy reported(&state, &MessageInputState::heightReported);
    // Each step: the laid-out height and whether it reaches the screen.
    const std::pair<double, bool> steps[] = {
        {0, false}, {100, true}, {100.8, false}, {101, false}, {102, true}, {103, false}, {103.5, true}, {50, true},
    };
    int expected = 0;
    for (const auto &[height, reaches] : steps) {
        state.reportHeight(height);
        expected += reaches ? 1 : 0;
        // Stops the test on a wrong count, because last() below needs at least one recorded
        // signal.
        ASSERT_EQ(reported.size(), expected) << height;
        if (reaches) {
            EXPECT_EQ(reported.last().first().toDouble(), height);
        }
    }
}

TEST(MessageInputState, TypingTogglesSendAndTheCountAtOnce)
{
    MessageInputState state;
    // A fetched balance of 900 with the credits switch off, so text is the only thing that can
    // hide the count in the steps below.
    state.setSettings({false, balance(900, true, true), false, false, std::nullopt});
    QSignalSpy hasText(&state, &MessageInputState::hasTextChanged);
    EXPECT_TRUE(state.creditCountVisible());
    state.textChanged(QStringLiteral("  "));
    EXPECT_EQ(hasText.size(), 0);
    state.textChanged(QStringLiteral(" h"));
    EXPECT_TRUE(state.hasText());
    EXPECT_FALSE(state.creditCountVisible());
    // The text changes but still counts as text, so the signal total stays at 1: hasTextChanged
    // fires on a flip of the flag, not on each keystroke.
    state.textChanged(QStringLiteral(" hi"));
    EXPECT_EQ(hasText.size(), 1);
    // Clearing the text brings the count back from the settings already held; no second
    // setSettings call is needed.
    state.textChanged(QString());
    EXPECT_FALSE(state.hasText());
    EXPECT_TRUE(state.creditCountVisible());
    EXPECT_EQ(state.creditText(), QStringLiteral("900"));
}

TEST(MessageInputState, WebSearchNotAllowedOnlyTellsTheUser)
{
    MessageInputState state;
    // Cloud on makes the button visible, and zero credits with a provider other than openrouter
    // make it not allowed, so the tap reaches the refusal.
    state.setSettings({false, balance(0, true, true), true, false, QStringLiteral("openai")});
    QSignalSpy snack(&state, &MessageInputState::snackbarRequested);
    state.toggleWebSearch();
    ASSERT_EQ(snack.size(), 1);
    EXPECT_EQ(snack.first().first().toString(), QStringLiteral("Web search requires an active Zolvi AI balance."));
    // The refusal leaves the toggle as it was, so the setting can't end up on while web search is
    // not allowed.
    EXPECT_FALSE(state.settings().webSearchToggle);
    state.addFiles();
    EXPECT_EQ(snack.last().first().toString(), QStringLiteral("Add files feature coming soon"));
}

class MessageInputRegistry : public RegistryFixture {};

// Over a real registry: the language follows its entry, the cloud switch the stored setting, and a
// refused web-search tap stores nothing.
TEST_F(MessageInputRegistry, FollowsStoredSettings)
{
    // Stored before the container exists, so the state has to pick the value up by loading it and
    // not from a later change.
    putPreference(QStringLiteral("enable_zolvi_cloud"), QStringLiteral("true"));
    auto container = std::make_shared<registry::Container>(baseOverrides());
    MessageInputState state(container);
    // The stored value arrives asynchronously, hence the wait. The add-files button serves as the
    // sign that the cloud switch has been read as on.
    ASSERT_TRUE(runUntil([&] { return state.addFilesVisible(); }));
    container->setState(localeProvider, QStringLiteral("de"));
    EXPECT_EQ(state.language(), QStringLiteral("de"));
    // Compares against the English text only, so the German wording can change without breaking
    // the test.
    EXPECT_NE(state.tr(QStringLiteral("messageInputPlaceholder")), QStringLiteral("Ask me anything…"));
    EXPECT_TRUE(state.webSearchVisible());

    QSignalSpy snack(&state, &MessageInputState::snackbarRequested);
    state.toggleWebSearch();
    EXPECT_EQ(snack.size(), 1);
    // Gives a queued write the chance to run before the check. Without it, a wrongly stored toggle
    // could land after the check and go unnoticed.
    processEvents();
    EXPECT_EQ(preference(QStringLiteral("web_search_enabled")), std::nullopt);

    await(container->notifier(enableZolviCloudProvider)->setEnabled(false));
    // The notifier's own task is finished here, but the state follows it through the registry, so
    // the change is waited for. Web search then hides along with the add-files button, since no
    // openrouter provider keeps it visible.
    ASSERT_TRUE(runUntil([&] { return !state.addFilesVisible(); }));
    EXPECT_FALSE(state.webSearchVisible());
}

TEST(ChatLayoutRules, SpaceUnderTheListAndTheEndOfTheList)
{
    // Above the input: the reported height, else the measured one, else an estimate.
    EXPECT_EQ(chatlayout::bottomAboveInput(120, 118, 0, 16), 136);
    // 134 is the measured 118 plus the gap of 16, just as 136 above is the reported 120 plus 16.
    // With neither height known, 38 is 16 more than the 10 and 12 passed in.
    EXPECT_EQ(chatlayout::bottomAboveInput(0, 118, 0, 16), 134);
    EXPECT_EQ(chatlayout::bottomAboveInput(0, 0, 10, 12), 38);

    struct Case {
        bool inputShown;
        chatlayout::Bars bars;
        double bottom;
    };
    // The bars add to the base whether or not the input is shown. The first adds 68 (136 to 204)
    // and the other two together add 124 (136 to 260), so a hidden input with all three gives 28 +
    // 68 + 124 = 220.
    const Case cases[] = {
        {true, {}, 136},
        {false, {}, 28},
        {true, {true, false, false}, 204},
        {true, {false, true, true}, 260},
        {false, {true, true, true}, 220},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatlayout::listBottom(c.inputShown, 136, 0, c.bars), c.bottom);

    // The read-aloud bar floats above the input and both other bars: 136 higher with both.
    EXPECT_EQ(chatlayout::speakPlaybackBottomOffset(82, {}), 82);
    EXPECT_EQ(chatlayout::speakPlaybackBottomOffset(82, {true, false, true}), 150);
    EXPECT_EQ(chatlayout::speakPlaybackBottomOffset(82, {true, true, true}), 218);

    // The threshold has a floor of 100: 28 is far below it and yields 100, while 136 yields 148,
    // which is 12 more than the space itself.
    EXPECT_EQ(chatlayout::nearBottomThreshold(28), 100);
    EXPECT_EQ(chatlayout::nearBottomThreshold(136), 148);

    // Positions against a list that scrolls from -72 to 900 with a threshold of 148.
    EXPECT_TRUE(chatlayout::atEnd(900, -72, 900, 148));
    // 900 - 148 = 752 is the first position that counts as the end; the limit itself is included
    // and 751 is not.
    EXPECT_TRUE(chatlayout::atEnd(752, -72, 900, 148));
    EXPECT_FALSE(chatlayout::atEnd(751, -72, 900, 148));
    // Overscroll is neither: the rules ignore it.
    EXPECT_FALSE(chatlayout::inRange(905, -72, 900));
    EXPECT_FALSE(chatlayout::inRange(-80, -72, 900));
}

} // namespace
