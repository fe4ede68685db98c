// The dictation bar's state over a real session with a scripted microphone, and where
// dictated text goes in the message field.
#include "screens/dictation/dictation_bar_state.h"
#include "screens/dictation/dictation_insertion.h"

#include "services/platform/temp_file_manager.h"
#include "storage/in_memory_key_value_storage.h"

#include "support/await.h"
#include "support/test_environment.h"

#include "services/speech/vad_test_support.h"
#include "support/view_capture.h"
#include "theme/app_fonts.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;

// Checks dictation from two sides: first the pure insertion function against a table of fields,
// carets and spoken texts, then a DictationBarState driven through real DictationService sessions.
// The fixture supplies the microphone, the speech engine and the transcriber, so a test feeds
// frames and scripted values by hand and then reads the status text, the signals or the rendered
// bar. Session steps finish on the event loop, which is why the tests wait on a condition before
// they check the result of a start or a mute.
TEST(DictationInsertionTest, TypesAtTheCaretWithOneSpaceWhereWordsNeedIt)
{
    // The caret is an index into the resulting text. Replacing 6 to 9 of "Hello big world" with
    // "small" puts it at 6 + 5 = 11. The backwards selection 9, 5 is read as 5 to 9, so the text
    // before it ends in a letter, a space is added, and the caret lands at 5 + 1 + 1 = 7.
    struct Case {
        const char *name;
        QString language;
        QString current;
        int start;
        int end;
        QString dictated;
        QString text;
        int caret;
    };
    const QString ja = QStringLiteral("今日は");
    const std::vector<Case> cases = {
        {"after a word", "en", "Hello", 5, 5, "world", "Hello world", 11},
        {"after a space", "en", "Hello ", 6, 6, "world", "Hello world", 11},
        {"after a comma", "en", "Hello,", 6, 6, "world", "Hello, world", 12},
        {"empty field", "en", "", 0, 0, "Hello", "Hello", 5},
        {"no selection goes to the end", "en", "Hi", -1, -1, "there", "Hi there", 8},
        {"a selection is replaced", "en", "Hello big world", 6, 9, "small", "Hello small world", 11},
        {"a backwards selection", "en", "Hello big world", 9, 5, "x", "Hello x world", 7},
        {"after a line break", "en", "Line\n", 5, 5, "next", "Line\nnext", 9},
        {"text starting with a space", "en", "Hello", 5, 5, " world", "Hello world", 11},
        {"Japanese has no spaces", "ja", ja, 3, 3, QStringLiteral("です"), ja + QStringLiteral("です"), 5},
        {"Traditional Chinese script", "zh-Hant", QStringLiteral("你好"), 2, 2, QStringLiteral("世界"),
         QStringLiteral("你好世界"), 4},
        {"nothing dictated changes nothing", "en", "Hello", 2, 2, "", "Hello", 2},
        {"caret in the middle", "de", "ab", 1, 1, "X", "a Xb", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A start and end of -1 mean the field has no selection. The language decides whether a
        // joining space is added at all, and the zh-Hant row shows that a code with a script part
        // must be recognised too.
        const auto result = dictation::insertDictatedText(c.current, c.start, c.end, c.dictated, c.language);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.caret, c.caret);
    }
    // Whole code points: an emoji before the caret is not split.
    EXPECT_EQ(dictation::lastRuneAsString(QStringLiteral("a😀")), QStringLiteral("😀"));
    // The emoji takes two UTF-16 units, so taking a single QChar from either end would return half
    // of it.
    EXPECT_EQ(dictation::firstRuneAsString(QStringLiteral("😀b")), QStringLiteral("😀"));
    // A no-break space already separates words, so it counts as a delimiter like an ordinary
    // space.
    EXPECT_TRUE(dictation::isWhitespaceDelimiter(QStringLiteral("\u00a0")));
}

// Each bar is a local of its test and is destroyed before these members. That order matters,
// because the factories capture the fixture and the engine holds a pointer to values.
class DictationBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
    }
    // The bar receives a factory, not a finished service. Each call builds new dependencies, but
    // they share the fixture's prefs and temp files.
    std::unique_ptr<DictationBarState> makeBar()
    {
        auto make = [this] {
            DictationDependencies deps;
            deps.prefs = prefs;
            deps.tempFiles = tempFiles;
            deps.makeSource = [this] {
                auto made = std::make_unique<FakePcmSource>();
                // The failure is copied when the source is made, so a test must set sourceFailure
                // before the session starts.
                made->failure = sourceFailure;
                // Ownership goes to the caller with the return. The fixture keeps a plain pointer
                // for feeding frames, valid only as long as the session keeps the source.
                source = made.get();
                return made;
            };
            // The engine gets the address of the queue, so a test can add values after the session
            // has started.
            deps.makeEngine = [this] { return std::make_unique<ScriptedEngine>(&values); };
            deps.sttEngines = [](STTServiceType) { return std::make_shared<NoPreloadSttEngine>(); };
            // The answer is "hi" whatever was recorded, so the expected transcript does not depend
            // on the audio.
            deps.transcribe = [](QString, QString, std::optional<QString>,
                                 STTServiceType) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("hi"); };
            return std::make_unique<DictationService>(deps);
        };
        return std::make_unique<DictationBarState>(make, QStringLiteral("en"));
    }

    std::shared_ptr<InMemoryKeyValueStorage> prefs = std::make_shared<InMemoryKeyValueStorage>();
    std::shared_ptr<TempFileManager> tempFiles;
    FakePcmSource *source = nullptr;
    QString sourceFailure;
    std::deque<double> values;
};

TEST_F(DictationBarTest, StatusFollowsTheSession)
{
    auto bar = makeBar();
    QSignalSpy transcripts(bar.get(), &DictationBarState::transcript);
    QStringList statuses;
    // Connected before the start so that the short-lived warm-up texts are caught. A repeated text
    // is skipped, since changed may also fire for something other than the status.
    QObject::connect(bar.get(), &DictationBarState::changed, [&] {
        if (statuses.isEmpty() || statuses.last() != bar->statusText())
            statuses << bar->statusText();
    });
    bar->initAndStart();
    ASSERT_TRUE(runUntil([&] { return source && source->isRecording(); }));
    // The warm-up's texts come first.
    EXPECT_EQ(statuses.mid(0, 2), (QStringList{QStringLiteral("Initializing microphone..."),
                                               QStringLiteral("Initializing speech recognition...")}));
    EXPECT_TRUE(bar->isActive());
    EXPECT_TRUE(bar->listening());
    EXPECT_EQ(bar->statusText(), QStringLiteral("Speak now"));
    source->frames(0.001f, 3);
    // Nine values are queued before the nine loud frames are sent. The eight frames after them are
    // just as loud but get no new values, and by then one transcript is expected.
    values.insert(values.end(), 9, 1.0);
    source->frames(0.5f, 9);
    EXPECT_EQ(bar->statusText(), QStringLiteral("Listening..."));
    source->frames(0.5f, 8);
    ASSERT_TRUE(runUntil([&] { return transcripts.size() == 1; }));
    EXPECT_EQ(transcripts.at(0).at(0).toString(), QStringLiteral("hi"));

    bar->toggleMute();
    ASSERT_TRUE(runUntil([&] { return bar->isMuted(); }));
    EXPECT_EQ(bar->statusText(), QStringLiteral("Muted"));
    EXPECT_EQ(bar->level(), 0);

    // Close waits for the session's stop before asking to be removed.
    QSignalSpy closing(bar.get(), &DictationBarState::closeRequested);
    bar->handleCancel();
    // Nothing has been emitted when handleCancel returns, although the service is already
    // inactive. This check also keeps the wait below meaningful, because QSignalSpy::wait only
    // notices an emission that happens while it waits.
    EXPECT_EQ(closing.size(), 0);
    EXPECT_FALSE(bar->service()->isActive());
    ASSERT_TRUE(closing.wait(2000));
}

TEST_F(DictationBarTest, NoInputDeviceShowsTheMicrophoneText)
{
    // This is the source's own wording. The bar has to turn it into the longer text for the user
    // that is checked below.
    sourceFailure = QStringLiteral("No audio recording device available");
    auto bar = makeBar();
    bar->initAndStart();
    ASSERT_TRUE(runUntil([&] { return bar->hasError(); }));
    EXPECT_EQ(bar->statusText(), QStringLiteral("No microphone was found. Please connect a microphone and try again."));
    // The error stays over every later state.
    bar->toggleMute();
    processEvents();
    EXPECT_TRUE(bar->statusText().startsWith(QStringLiteral("No microphone")));
}

// The bar as the chat screen shows it, listening and after a failed start; PNGs for a look.
TEST_F(DictationBarTest, BarView)
{
    ui::AppFonts::applyApplicationFont();
    QStringList warnings;
    auto bar = makeBar();
    bar->initAndStart();
    ASSERT_TRUE(runUntil([&] { return source && source->isRecording(); }));
    source->frames(0.001f, 3);
    values.insert(values.end(), 3, 1.0);
    source->frames(0.3f, 3);
    // The view is declared after the bar and the warnings list, so it is destroyed before both,
    // and the QML never outlives the state it is bound to.
    std::unique_ptr<QQuickView> view = makeTestView(warnings, QStringLiteral("light-blue"));
    showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/DictationBar.qml")),
                 {{QStringLiteral("state"), QVariant::fromValue(bar.get())}}, QSize(520, 64));
    QQuickItem *status = findItem(view->contentItem(), QStringLiteral("dictationStatus"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->property("text").toString(), QStringLiteral("Listening..."));
    for (const char *name : {"dictationMuteButton", "dictationLowDataButton", "dictationCloseButton"}) {
        QQuickItem *button = findItem(view->contentItem(), QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        // StrongFocus accepts focus by Tab as well as by click, so each of these buttons can be
        // reached from the keyboard.
        EXPECT_EQ(button->property("focusPolicy").toInt(), int(Qt::StrongFocus));
    }
    saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), QStringLiteral("dictation_bar_listening.png"));
    bar->toggleMute();
    ASSERT_TRUE(runUntil([&] { return bar->isMuted(); }));
    // Lets the view take up the muted state before the picture is taken.
    processEvents();
    saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), QStringLiteral("dictation_bar_muted.png"));
    closeTestView(view, warnings);
}

} // namespace
} // namespace zolvi
