// The preference table's decodings: what each kind of key makes of a stored form, and that
// what a key writes reads back as the same value.

#include "storage/preference_table.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zolvi;

// Turns a decoded value into text for comparison. The angle brackets keep an absent value apart
// from a value whose own text is "none", as ReasoningEffort has.
template<typename T>
QString shown(const std::optional<T> &value, const std::function<QString(const T &)> &text)
{
    return value ? text(*value) : QStringLiteral("<none>");
}

QString boolText(const bool &b)
{
    return b ? QStringLiteral("on") : QStringLiteral("off");
}

QString plain(const QString &s)
{
    return QLatin1Char('[') + s + QLatin1Char(']');
}

// The default format drops trailing zeros, so 0.0 shows as "0" and 1.5 as "1.5". This is for
// display in the test and is not the form that encode() stores.
QString decimal(const double &d)
{
    return QString::number(d);
}

// Hides the preference's type T behind a function from stored text to shown text, so that flags,
// texts, numbers and enums fit in one table of cases. The preference is captured by copy.
template<typename T>
std::function<QString(const std::optional<QString> &)> decoding(const pref::Preference<T> &p,
                                                                std::function<QString(const T &)> text)
{
    return [p, text](const std::optional<QString> &stored) { return shown(p.decode(stored), text); };
}

TEST(PreferenceTable, EachKindOfKeyReadsItsStoredText)
{
    struct Case {
        const char *name;
        std::function<QString(const std::optional<QString> &)> decode;
        std::optional<QString> stored;
        QString expected;
    };
    // std::function(...) is spelled out because T is deduced from both arguments, and a bare
    // function name would not match the std::function parameter.
    const auto flag = decoding(pref::showModelNames, std::function(boolText));
    const auto onUnlessOff = decoding(pref::allowLocationUsage, std::function(boolText));
    const auto text = decoding(pref::appLocale, std::function(plain));
    const auto trimmed = decoding(pref::outputLengthPresetId, std::function(plain));
    const auto verbatim = decoding(pref::ttsServiceType, std::function(plain));
    const auto number = decoding(pref::fontSizeAdjustment, std::function(decimal));
    const auto editMode = decoding(pref::editModeNotes, std::function(pref::codec::editModeText));
    const auto effort = decoding(pref::reasoningEffort, std::function(pref::codec::effortText));
    // Similar kinds are set side by side to pin where they differ. "1" is off for the flag but on
    // for the switch; empty text is none for appLocale but a value for ttsServiceType; an unknown
    // edit mode falls back to singleTap even when empty, while an empty effort is absent and an
    // unknown one becomes "none".
    const std::vector<Case> cases = {
        {"flag absent", flag, std::nullopt, "<none>"},
        {"flag in capitals", flag, QStringLiteral("TRUE"), "on"},
        {"flag 1", flag, QStringLiteral("1"), "off"},
        {"flag yes", flag, QStringLiteral("yes"), "off"},
        {"switch absent", onUnlessOff, std::nullopt, "<none>"},
        {"switch 1", onUnlessOff, QStringLiteral("1"), "on"},
        {"switch True", onUnlessOff, QStringLiteral("True"), "on"},
        {"switch no", onUnlessOff, QStringLiteral("no"), "off"},
        {"text empty", text, QString(), "<none>"},
        {"text", text, QStringLiteral(" de"), "[ de]"},
        {"trimmed blank", trimmed, QStringLiteral("   "), "<none>"},
        {"trimmed", trimmed, QStringLiteral("  long "), "[long]"},
        {"verbatim empty", verbatim, QString(), "[]"},
        {"number with blanks", number, QStringLiteral(" 1.5 "), "1.5"},
        {"number not a number", number, QStringLiteral("abc"), "0"},
        {"number NaN", number, QStringLiteral("NaN"), "0"},
        {"number infinite", number, QStringLiteral("-inf"), "0"},
        {"mode exact", editMode, QStringLiteral("buttonsOnly"), "buttonsOnly"},
        {"mode in another case", editMode, QStringLiteral("ButtonsOnly"), "singleTap"},
        {"mode empty", editMode, QString(), "singleTap"},
        {"effort", effort, QStringLiteral("xhigh"), "xhigh"},
        {"effort in another case", effort, QStringLiteral("High"), "none"},
        {"effort empty", effort, QString(), "<none>"},
    };
    for (const Case &c : cases) {
        // Adds the case's name to a failure, which would otherwise show the same line for each
        // case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.stored), c.expected);
    }
    // A switch that is on until turned off reads as on while absent.
    EXPECT_TRUE(pref::allowLocationUsage.valueOf(std::nullopt));
}

TEST(PreferenceTable, WhatAKeyWritesReadsBackAsTheSameValue)
{
    // Each of these numbers is exact in binary, so comparing doubles for equality is sound here.
    for (const double points : {0.0, 2.0, -3.0, 2.5, -0.25, 8.0}) {
        const QString stored = pref::fontSizeAdjustment.encode(points);
        EXPECT_EQ(pref::fontSizeAdjustment.decode(stored), points) << stored.toStdString();
    }
    // The settings file has always held whole numbers with one decimal.
    EXPECT_EQ(pref::fontSizeAdjustment.encode(2.0), QStringLiteral("2.0"));
    // A negative whole number keeps its decimal too.
    EXPECT_EQ(pref::fontSizeAdjustment.encode(-6.0), QStringLiteral("-6.0"));
    for (const bool on : {true, false}) {
        EXPECT_EQ(pref::showModelNames.decode(pref::showModelNames.encode(on)), on);
        EXPECT_EQ(pref::includeDateTimeInPrompt.decode(pref::includeDateTimeInPrompt.encode(on)), on);
    }
    for (const EditMode mode : {EditMode::buttonsOnly, EditMode::singleTap, EditMode::doubleTap})
        EXPECT_EQ(pref::editModeConversations.decode(pref::editModeConversations.encode(mode)), mode);
    // ReasoningEffort::none is a real value: it must be stored and read back as none, not come
    // back as an absent setting.
    for (const ReasoningEffort effort : {ReasoningEffort::none, ReasoningEffort::minimal, ReasoningEffort::xhigh})
        EXPECT_EQ(pref::reasoningEffort.decode(pref::reasoningEffort.encode(effort)), effort);
    // Deliberately out of alphabetical order, so an encoding that sorted the ids would fail.
    const QStringList ids{QStringLiteral("b"), QStringLiteral("a")};
    EXPECT_EQ(pref::favoriteConversations.decode(pref::favoriteConversations.encode(ids)), ids);
    EXPECT_EQ(pref::lastConversationTabIndex.decode(pref::lastConversationTabIndex.encode(3)), 3);
}

TEST(PreferenceTable, DatabaseSettingsReadTheirObjectsAndOlderBareValues)
{
    // Each stored form is read by two keys, a yes/no setting and a tab index, to show how the same
    // JSON counts for one and not for the other.
    struct Case {
        const char *stored;
        std::optional<bool> labels;
        std::optional<int> tab;
    };
    // The number 2 gives labels on and tab 2. The number 4 still turns labels on but is refused as
    // a tab. A bare 0 turns labels off yet gives no tab. "FALSE" and "True" count in any case,
    // while "yes" and an object without "value" give none.
    const std::vector<Case> cases = {
        {R"({"value": false, "type": "_internal"})", false, std::nullopt},
        {R"({"value": 2, "type": "_internal"})", true, 2},
        {R"({"value": 4, "type": "_internal"})", true, std::nullopt},
        {R"({"value": "FALSE"})", false, std::nullopt},
        {R"({"other": true})", std::nullopt, std::nullopt},
        {"0", false, std::nullopt},
        {R"("True")", true, std::nullopt},
        {R"("yes")", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        const std::optional<OrderedJson> stored = OrderedJson::parse(c.stored);
        EXPECT_EQ(pref::showNavigationLabels.decode(stored), c.labels);
        EXPECT_EQ(pref::lastConversationTabIndex.decode(stored), c.tab);
    }
    // The list has its own field, "favorites", in place of "value". The number 7 becomes the text
    // "7" and the second "a" is dropped, so three elements give two ids in their first order.
    const std::optional<OrderedJson> favourites = OrderedJson::parse(R"({"favorites": ["a", 7, "a"], "type": "_internal"})");
    EXPECT_EQ(pref::favoriteConversations.decode(favourites), (QStringList{"a", "7"}));
}

} // namespace
