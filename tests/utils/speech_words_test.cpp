// SpecialWords and OrderedTranscriptBuffer: pause and affirmative words per base language,
// transcript segments joined in spoken order.
#include "utils/ordered_transcript_buffer.h"
#include "utils/special_words.h"

#include "support/test_environment.h"

#include <gtest/gtest.h>

namespace zolvi {
namespace {

// The listed words are in mixed case to show that matching ignores it: "So" is found in "and so,".
// The empty "de" list is a language that is present but has no words, which must behave like one
// that is absent.
const QString kWords = QStringLiteral(R"({
  "pause_words": {"default_extended_timeout_ms": 9000,
                  "words": {"en": ["So", "let me think"], "EN": ["never"]}},
  "affirmative_words": {"words": {"en": ["Yes", "yeah"], "de": []}}
})");

// Three dots or an ellipsis character at the end count as a pause even for "xx", which has no word
// list. A listed word must stand at the end as a whole word: "well,so!" ends in one, "Also" does
// not.
TEST(SpecialWords, PauseWordTable)
{
    const SpecialWords words = SpecialWords::fromAssetText(kWords);
    const SpecialWords empty = SpecialWords::fromAssetText(QStringLiteral("{}"));
    struct Case { QString text; QString language; bool expected; };
    // Closing punctuation and blanks are passed over before the end is compared, so "hmm let me
    // think —" still matches a phrase of three words. One full stop is no pause by itself: "Okay."
    // fails, while "So." passes through its word. Region suffixes with a hyphen or an underscore
    // lead to the same "en" list.
    const QList<Case> cases = {
        {QStringLiteral("Okay..."), QStringLiteral("xx"), true},
        {QStringLiteral("Okay\u2026  "), QStringLiteral("en"), true},
        {QStringLiteral("Okay."), QStringLiteral("en"), false},
        {QStringLiteral("Also"), QStringLiteral("en"), false},
        {QStringLiteral("and so,"), QStringLiteral("en"), true},
        {QStringLiteral("well,so!"), QStringLiteral("en"), true},
        {QStringLiteral("So."), QStringLiteral("en"), true},
        {QStringLiteral("hmm let me think \u2014"), QStringLiteral("en_US"), true},
        {QStringLiteral("and so"), QStringLiteral("en-GB"), true},
        {QStringLiteral("and so"), QStringLiteral("de"), false},
        {QStringLiteral("never"), QStringLiteral("en"), false}, // the key "EN" is never found
        {QStringLiteral("   "), QStringLiteral("en"), false},
        {QString(), QStringLiteral("en"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words.endsWithPauseWord(c.text, c.language), c.expected) << c.text.toStdString();
    // The ellipsis rule needs no loaded words, so it holds on an empty table, where the word rule
    // finds nothing.
    EXPECT_TRUE(empty.endsWithPauseWord(QStringLiteral("Okay..."), QStringLiteral("en")));
    EXPECT_FALSE(empty.endsWithPauseWord(QStringLiteral("so"), QStringLiteral("en")));
    EXPECT_EQ(words.defaultExtendedTimeoutMs(), 9000);
}

// Here the whole token must equal a listed word, unlike the pause check, which looks at the end of
// a text: "yes please" fails although it holds a listed word.
TEST(SpecialWords, AffirmativeTable)
{
    const SpecialWords words = SpecialWords::fromAssetText(kWords);
    struct Case { QString token; QString language; bool expected; };
    // Quotes come off before closing punctuation: the quoted "Yes!" loses its quotes, then the
    // mark, and is compared as yes. Marks in front are kept, so "!yes" fails, and a pair of quotes
    // with nothing inside matches nothing.
    const QList<Case> cases = {
        {QStringLiteral("\"Yes!\""), QStringLiteral("en"), true},
        {QStringLiteral("  YEAH. "), QStringLiteral("en-AU"), true},
        {QStringLiteral("yes please"), QStringLiteral("en"), false},
        {QStringLiteral("'yes'."), QStringLiteral("en"), false}, // the quote before "." stays
        {QStringLiteral("!yes"), QStringLiteral("en"), false},
        {QStringLiteral("yes"), QStringLiteral("de"), false},
        {QStringLiteral("\"\""), QStringLiteral("en"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words.isExactAffirmative(c.token, c.language), c.expected) << c.token.toStdString();
    // The first word of the list comes back in lower case, so "Yes" is returned as "yes". An empty
    // list and an unknown language both give nullopt.
    EXPECT_EQ(words.primaryAffirmativeWord(QStringLiteral("en_GB")), QStringLiteral("yes"));
    EXPECT_EQ(words.primaryAffirmativeWord(QStringLiteral("de")), std::nullopt);
    EXPECT_EQ(words.primaryAffirmativeWord(QStringLiteral("fr")), std::nullopt);
}

TEST(SpecialWords, BaseLanguage)
{
    // The base is the part before the first hyphen or underscore, in lower case. zh_Hant_TW has
    // two separators and is cut at the first; an empty code stays empty.
    EXPECT_EQ(SpecialWords::_baseLanguage(QStringLiteral("pt-BR")), QStringLiteral("pt"));
    EXPECT_EQ(SpecialWords::_baseLanguage(QStringLiteral("zh_Hant_TW")), QStringLiteral("zh"));
    EXPECT_EQ(SpecialWords::_baseLanguage(QStringLiteral("EN")), QStringLiteral("en"));
    EXPECT_EQ(SpecialWords::_baseLanguage(QString()), QString());
}

TEST(SpecialWords, LoadFailuresKeepWhatWasRead)
{
    // Each case pairs an asset text with what is left after loading it. 8000 is the timeout when
    // none could be read. An absent or null "pause_words" ends the load silently, while a wrong
    // type, broken JSON, a top-level array or no text at all is logged.
    struct Case { std::optional<QString> text; int timeout; bool pauseHit; bool affirmativeHit; bool logged; };
    const QList<Case> cases = {
        // Without "pause_words" nothing else is read, the affirmative words neither.
        {QStringLiteral(R"({"affirmative_words": {"words": {"en": ["yes"]}}})"), 8000, false, false, false},
        {QStringLiteral(R"({"pause_words": null, "affirmative_words": {"words": {"en": ["yes"]}}})"), 8000, false, false, false},
        // A timeout that is not an integer ends the load before the words.
        {QStringLiteral(R"({"pause_words": {"default_extended_timeout_ms": "9000", "words": {"en": ["so"]}}})"), 8000, false, false, true},
        // The pause words are kept when the affirmative table is malformed.
        {QStringLiteral(R"({"pause_words": {"default_extended_timeout_ms": 7000, "words": {"en": ["so"]}},
                            "affirmative_words": {"words": {"en": "yes"}}})"), 7000, true, false, true},
        {QStringLiteral("not json"), 8000, false, false, true},
        {QStringLiteral("[1]"), 8000, false, false, true},
        {std::nullopt, 8000, false, false, true},
    };
    for (const Case &c : cases) {
        // A new capture for each round, made before the load, keeps a line logged by an earlier
        // case from counting for this one.
        test::LogCapture log;
        const SpecialWords words = SpecialWords::fromAssetText(c.text);
        const std::string name = c.text.value_or(QStringLiteral("<missing>")).toStdString();
        EXPECT_EQ(words.defaultExtendedTimeoutMs(), c.timeout) << name;
        EXPECT_EQ(words.endsWithPauseWord(QStringLiteral("and so"), QStringLiteral("en")), c.pauseHit) << name;
        EXPECT_EQ(words.isExactAffirmative(QStringLiteral("yes"), QStringLiteral("en")), c.affirmativeHit) << name;
        EXPECT_EQ(log.contains(QStringLiteral("[SpecialWords] Failed to load special_words.json: ")), c.logged) << name;
    }
}

TEST(SpecialWords, BundledAssetCoversEveryInterfaceLanguage)
{
    // Made before instance() is called, so that a load set off by that call is seen.
    test::LogCapture log;
    const SpecialWords &words = SpecialWords::instance();
    EXPECT_FALSE(log.contains(QStringLiteral("[SpecialWords]")));
    for (const char *language : {"ar", "de", "en", "es", "fa", "fr", "hi", "id", "it", "ja", "ko", "nl",
                                 "pl", "pt", "sv", "tr", "uk", "zh"}) {
        // The primary word is fed back as a token, so each language needs at least one affirmative
        // word, and that word must survive the cleaning done on spoken tokens. The assertion also
        // guards the dereference after it.
        const auto primary = words.primaryAffirmativeWord(QString::fromLatin1(language));
        ASSERT_TRUE(primary.has_value()) << language;
        EXPECT_TRUE(words.isExactAffirmative(*primary, QString::fromLatin1(language))) << language;
    }
    EXPECT_TRUE(words.endsWithPauseWord(QStringLiteral("I think, um"), QStringLiteral("en-US")));
}

TEST(OrderedTranscriptBuffer, SegmentsInSpokenOrder)
{
    OrderedTranscriptBuffer buffer;
    // An empty buffer answers nullopt, not an empty string.
    EXPECT_EQ(buffer.buildTranscript(), std::nullopt);
    EXPECT_EQ(buffer.latestSegmentText(), std::nullopt);
    // Text is trimmed and placed by its number, not by arrival: 2 and then 1 reads "a b".
    buffer.addSegment(2, QStringLiteral("  b  "));
    buffer.addSegment(1, QStringLiteral("a"));
    EXPECT_EQ(buffer.buildTranscript(), QStringLiteral("a b"));
    // A number that is already held has its text replaced.
    buffer.addSegment(1, QStringLiteral("c"));
    EXPECT_EQ(buffer.buildTranscript(), QStringLiteral("c b"));
    // Numbers below 1 and blank text are dropped, so the length stays 2 and the latest segment is
    // still number 2, not the blank 3.
    buffer.addSegment(0, QStringLiteral("zero"));
    buffer.addSegment(-4, QStringLiteral("negative"));
    buffer.addSegment(3, QStringLiteral("   "));
    EXPECT_EQ(buffer.buildTranscript(), QStringLiteral("c b"));
    EXPECT_EQ(buffer.length(), 2);
    EXPECT_EQ(buffer.latestSegmentText(), QStringLiteral("b"));
    // Gaps are allowed, and the latest segment is the one with the highest number: 7 arrives after
    // 10, yet "last" stays the latest.
    buffer.addSegment(10, QStringLiteral("last"));
    buffer.addSegment(7, QStringLiteral("middle"));
    EXPECT_EQ(buffer.buildTranscript(), QStringLiteral("c b middle last"));
    EXPECT_EQ(buffer.latestSegmentText(), QStringLiteral("last"));
    buffer.clear();
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.buildTranscript(), std::nullopt);
}

} // namespace
} // namespace zolvi
