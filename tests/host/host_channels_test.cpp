/*
 * Drives the desktop host's method channels from the application side and checks both what the
 * host answers and when. A started MainWindow opens four channels, which the tests then call by
 * name through the shared registry; the handlers stay there when the window goes, so the fixture
 * clears them itself. The fixture's call() tells a reply given inside the call from one given on a
 * later turn, and replies and the terminate callback append to one event list, which makes their
 * order visible. The storage tests write small files into the model store under the cache folder
 * and compare the reported totals. Argument coercion is tested through static functions, without a
 * window.
 */
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "app_control_channel.h"
#include "channels/method_channel.h"
#include "device_memory_channel.h"
#include "local_llm_channel.h"
#include "local_llm_handler.h"
#include "main_window.h"
#include "update_channel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <unistd.h>

// Readable values and answers in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QVariant &v, std::ostream *os)
{
    // QDebug prints a variant's type along with its value, so an int 42 and a string "42" look
    // different in a failure message. GoogleTest finds PrintTo by argument-dependent lookup, which
    // is why it is declared in Qt's namespace.
    QString text;
    QDebug(&text).nospace() << v;
    *os << text.toStdString();
}
QT_END_NAMESPACE

using namespace zolvi;
using namespace zolvi::channels;
using namespace zolvi::host;
using namespace std::chrono_literals;

namespace {

const QString kLocalLLM = QString::fromLatin1(kLocalLLMChannel);
const QString kAppControl = QString::fromLatin1(kAppControlChannel);
const QString kDeviceMemory = QString::fromLatin1(kDeviceMemoryChannel);
const QString kUpdate = QString::fromLatin1(kUpdateChannel);

const QString kUnsupportedMessage = QStringLiteral("Local MLX LLM requires an Apple silicon Mac.");
// Start of the message for a refused inspection. The reason after it varies, so tests check only
// that one follows.
const QString kInspectFailure = QStringLiteral("Failed to inspect local model storage: ");

// Decodes UTF-8 and not Latin-1, which the non-ASCII digits in the ToInt cases depend on.
QString s(const char *text) { return QString::fromUtf8(text); }

struct Answer {
    MethodReply reply;
    // True when the host answered inside the call, false when it answered on a later turn.
    bool atOnce = false;
};

// Used before and after each fixture test, because the registry is a singleton and would hand a
// handler left by one test to the next.
void removeHostHandlers()
{
    for (const QString &name : {kLocalLLM, kAppControl, kDeviceMemory, kUpdate})
        MethodChannelRegistry::instance().removeHandler(name, Side::Host);
}

// Builds the complete answer of an inspection, so comparing against it also fails on a missing or
// additional key.
QVariantMap status(bool hasData, bool usable, qint64 bytes, qint64 files)
{
    return {{s("hasLocalData"), hasData}, {s("isLikelyUsable"), usable}, {s("bytes"), bytes}, {s("fileCount"), files}};
}

// The walk goes by names and sizes, so any content will do, even in a config.json. A failed ASSERT
// here leaves only this helper, not the test that called it.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

class HostChannelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeHostHandlers();
        // The callback only notes the event, so killApp can be tested without ending the test
        // process.
        window = std::make_unique<MainWindow>([this] { events.append(s("terminate")); });
        window->start();
    }

    void TearDown() override
    {
        // Members are destroyed in reverse order, which would take events away before the window
        // whose callback appends to it. Resetting the window here avoids that order.
        window.reset();
        removeHostHandlers();
    }

    // Calls the host the way the application does. The channel layer queues every reply, so a
    // reply given inside the call is queued ahead of a marker posted right after the call
    // returns, and one given on a later turn arrives after the marker.
    Answer call(const QString &channel, const QString &method, const QVariant &arguments = {})
    {
        // Lives only as long as this call, so a reply that arrives after the time limit is not
        // delivered into locals that are gone.
        QObject context;
        std::optional<MethodReply> reply;
        bool markerSeen = false;
        bool beforeMarker = false;
        MethodChannel(channel, Side::App).invokeMethod(method, arguments, &context, [&](const MethodReply &r) {
            reply = r;
            // For isAvailable the reply runs while markerSeen is still false, which gives true.
            // For generate with a map the marker runs first, which gives false.
            beforeMarker = !markerSeen;
            events.append(s("reply"));
        });
        QMetaObject::invokeMethod(&context, [&] { markerSeen = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(test::runUntil([&] { return reply.has_value(); }, 10s)) << method.toStdString();
        // After a timeout the made-up error lets the caller's comparisons fail with a readable
        // value, where dereferencing an empty optional would be undefined.
        return {reply.value_or(MethodReply::error(s("TEST_TIMEOUT"))), beforeMarker};
    }

    QVariant inspect(const QVariant &arguments)
    {
        // An inspection has to answer on a later turn even when its result is trivial. The
        // expectations do not stop the test, so the caller's comparison still reports what came
        // back.
        const Answer a = call(kLocalLLM, s("inspectModelStorage"), arguments);
        EXPECT_FALSE(a.atOnce);
        EXPECT_EQ(a.reply.kind, MethodReply::Kind::Success) << a.reply.errorMessage.toStdString();
        return a.reply.value;
    }

    QVariant inspectModel(const QString &modelSpec) { return inspect(QVariantMap{{s("model"), modelSpec}}); }

    QString modelStore() const { return test::testHome() + s("/.cache/VovovUZ/models"); }
    // A QTemporaryDir template inside the model store: absolute specs must point there.
    QString storeTemplate() const
    {
        // QTemporaryDir does not create missing parent folders, so the store has to exist before
        // the template is used.
        QDir().mkpath(modelStore());
        return modelStore() + s("/t-XXXXXX");
    }

    std::unique_ptr<MainWindow> window;
    QStringList events;
};

void expectError(const Answer &a, const QString &code, const QString &message)
{
    EXPECT_EQ(a.reply.kind, MethodReply::Kind::Error);
    EXPECT_EQ(a.reply.errorCode, code);
    EXPECT_EQ(a.reply.errorMessage, message);
    EXPECT_FALSE(a.reply.errorDetails.isValid()) << "details must be null";
}

// ---------------------------------------------------------------------------------------------
// Start-up

TEST_F(HostChannelsTest, StartUpOpensAllFourChannelsAndPublishesThePlatformServices)
{
    for (const QString &name : {kLocalLLM, kAppControl, kDeviceMemory, kUpdate})
        EXPECT_TRUE(MethodChannelRegistry::instance().hasHandler(name, Side::Host)) << name.toStdString();

    const QVariantList published =
        window->engine()->rootContext()->contextProperty(s("hostPlatformServices")).toList();
    // The loop below indexes the window's own list by the position in the published one, so the
    // lengths must agree first.
    ASSERT_EQ(published.size(), qsizetype(window->platformServices().size()));
    ASSERT_FALSE(published.isEmpty());
    for (qsizetype i = 0; i < published.size(); ++i) {
        const QVariantMap entry = published[i].toMap();
        const PlatformService &service = window->platformServices()[size_t(i)];
        EXPECT_EQ(entry.value(s("key")).toString(), service.key);
        // A service is available exactly when it has a non-empty counterpart.
        EXPECT_EQ(entry.value(s("available")).toBool(), !service.counterpart.isEmpty());
    }
}

TEST_F(HostChannelsTest, WindowKeepsItsSizeWhenTheApplicationsRootAsksForAnother)
{
    QTemporaryDir dir;
    const QString qml = dir.filePath(s("Small.qml"));
    QFile file(qml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nRectangle { width: 300; height: 200 }\n");
    // Flushes the text to disk before the QML engine reads the file.
    file.close();

    const QSize before = window->size();
    window->setSource(QUrl::fromLocalFile(qml));
    ASSERT_EQ(window->status(), QQuickView::Ready);
    // By default a QQuickView takes the size of its root object, which would shrink the window to
    // 300 by 200. Here the root is stretched to the window instead.
    EXPECT_EQ(window->size(), before);
    EXPECT_EQ(window->rootObject()->width(), before.width());
}

// ---------------------------------------------------------------------------------------------
// App control

TEST_F(HostChannelsTest, KillAppAnswersNullFirstAndEndsTheProcessAfterwards)
{
    // killApp ignores its arguments, whatever their shape: none, a map, a list or a bare string.
    const QVariant arguments[] = {QVariant(), QVariantMap{{s("force"), true}}, QVariantList{1, 2}, s("now")};
    for (const QVariant &args : arguments) {
        // Each round needs a fresh list, since the whole sequence is compared at the end.
        events.clear();
        const Answer a = call(kAppControl, s("killApp"), args);
        EXPECT_EQ(a.reply.kind, MethodReply::Kind::Success);
        EXPECT_FALSE(a.reply.value.isValid());
        EXPECT_TRUE(a.atOnce);
        // The reply alone does not prove that the process would end, because termination follows
        // on its own. The comparison after this fails if the callback ran before the reply.
        ASSERT_TRUE(test::runUntil([&] { return events.contains(s("terminate")); }));
        EXPECT_EQ(events, QStringList({s("reply"), s("terminate")}));
    }
}

TEST_F(HostChannelsTest, UnknownMethodsAreNotImplementedOnTheSmallChannels)
{
    // Near misses of real names: KillApp is not killApp, because names are matched with their
    // case.
    const struct {
        QString channel;
        QString method;
    } cases[] = {
        {kAppControl, s("KillApp")},
        {kAppControl, s("restart")},
        {kDeviceMemory, s("getphysicalmemorybytes")},
        {kDeviceMemory, s("getIsAppleSilicon")},
        {kUpdate, s("SetUpdateUrl")},
        {kUpdate, s("checkforupdates")},
    };
    for (const auto &c : cases) {
        const Answer a = call(c.channel, c.method);
        EXPECT_EQ(a.reply.kind, MethodReply::Kind::NotImplemented) << c.method.toStdString();
        EXPECT_TRUE(a.atOnce);
    }
    // Gives a wrongly accepted killApp variant time to reach the terminate callback before the
    // check.
    test::processEvents();
    EXPECT_FALSE(events.contains(s("terminate")));
}

// ---------------------------------------------------------------------------------------------
// Device memory

// The installed memory, not what the kernel keeps usable of it (MemTotal): a 16 GiB machine
// must read as 16 GiB to land in its memory tier.
TEST_F(HostChannelsTest, PhysicalMemoryIsTheInstalledMemoryNotTheUsablePart)
{
    // The kernel's account of what it can use, in kB.
    QFile meminfo(s("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    // The multiline option lets ^ and $ match at each line of the file, not just at its two ends.
    const QRegularExpressionMatch m =
        QRegularExpression(s("^MemTotal:\\s+(\\d+) kB$"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(meminfo.readAll()));
    ASSERT_TRUE(m.hasMatch());
    // The kernel's kB are units of 1024 bytes.
    const quint64 usable = m.captured(1).toULongLong() * 1024;

    const Answer a = call(kDeviceMemory, s("getPhysicalMemoryBytes"));
    EXPECT_TRUE(a.atOnce);
    ASSERT_EQ(a.reply.kind, MethodReply::Kind::Success);
    // A 64-bit type is needed for the byte count, since an int ends just below 2 GiB.
    EXPECT_EQ(a.reply.value.typeId(), QMetaType::ULongLong);
    const quint64 answered = a.reply.value.toULongLong();
    EXPECT_EQ(answered, physicalMemoryBytes().value_or(0));
    // Without memory blocks in sysfs the answer is the kernel's usable total itself, which is not
    // greater than MemTotal.
    if (QFileInfo::exists(s("/sys/devices/system/memory/block_size_bytes"))) {
        EXPECT_GT(answered, usable);
        // Less than one memory block more than the usable part is not the installed memory.
        EXPECT_LT(answered - usable, answered / 8);
    }
}

TEST(HostDeviceMemory, InstalledMemoryIsTheOnlineMemoryBlocks)
{
    // The block size is hexadecimal text: 8000000 means 0x8000000, or 128 MiB. With 128 online
    // blocks that makes 16 GiB, written 16 << 30, and with two online blocks 256 MiB, written 2 <<
    // 27. Only the state "online" counts; "going-offline" does not.
    const struct Case {
        const char *name;
        const char *blockSize; // the file's text; nullptr: no file
        std::vector<const char *> states;
        std::optional<quint64> expected; // none: the kernel's usable total instead
    } cases[] = {
        {"sixteen GiB in 128 MiB blocks", "8000000\n", std::vector<const char *>(128, "online"), 16ull << 30},
        {"offline blocks are not there", "8000000", {"online", "offline", "online", "going-offline"}, 2ull << 27},
        {"no blocks online", "8000000", {"offline"}, std::nullopt},
        {"an unreadable block size", "lots", {"online"}, std::nullopt},
        {"no block size given", nullptr, {"online"}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir sysfs;
        const QString folder = sysfs.filePath(s("memory"));
        QDir().mkpath(folder);
        // A null blockSize leaves the file out altogether, a different case from a file whose text
        // is no number, though both end in the kernel's total.
        if (c.blockSize) {
            QFile size(folder + s("/block_size_bytes"));
            ASSERT_TRUE(size.open(QIODevice::WriteOnly));
            // The QFile is closed at the end of this block, which puts the text on disk before
            // physicalMemoryBytes reads it.
            size.write(c.blockSize);
        }
        for (size_t i = 0; i < c.states.size(); ++i) {
            const QString block = folder + QStringLiteral("/memory%1").arg(i);
            QDir().mkpath(block);
            QFile state(block + s("/state"));
            ASSERT_TRUE(state.open(QIODevice::WriteOnly));
            state.write(QByteArray(c.states[i]) + "\n");
        }
        // A folder that does not exist forces the fallback, which yields the value to expect
        // wherever a case says nullopt.
        const std::optional<quint64> kernelsTotal = physicalMemoryBytes(sysfs.filePath(s("absent")));
        ASSERT_TRUE(kernelsTotal.has_value());
        EXPECT_EQ(physicalMemoryBytes(folder), c.expected ? c.expected : kernelsTotal);
    }
}

TEST_F(HostChannelsTest, AppleSiliconIsFalseNotNull)
{
    const Answer a = call(kDeviceMemory, s("getIsAppleSiliconMac"), QVariantMap{{s("x"), 1}});
    EXPECT_TRUE(a.atOnce);
    ASSERT_EQ(a.reply.kind, MethodReply::Kind::Success);
    // An invalid variant also turns into false through toBool(), so the value alone would not tell
    // false from null.
    EXPECT_EQ(a.reply.value.typeId(), QMetaType::Bool);
    EXPECT_FALSE(a.reply.value.toBool());
}

// ---------------------------------------------------------------------------------------------
// Update

TEST_F(HostChannelsTest, SetUpdateUrlNeedsAUsableAddress)
{
    // Covers a missing map, a missing key, a null, a number, an empty text, an address with a
    // blank in its host, and a list or string given in place of the map. All of them get the same
    // error.
    const QVariant unusable[] = {
        QVariant(),
        QVariantMap{},
        QVariantMap{{s("url"), QVariant()}},
        QVariantMap{{s("url"), 5}},
        QVariantMap{{s("url"), s("")}},
        QVariantMap{{s("url"), s("http://exa mple.com/feed.xml")}},
        QVariantList{s("https://example.com/feed.xml")},
        s("https://example.com/feed.xml"),
    };
    for (const QVariant &args : unusable) {
        SCOPED_TRACE(args.toString().toStdString());
        const Answer a = call(kUpdate, s("setUpdateUrl"), args);
        EXPECT_TRUE(a.atOnce);
        expectError(a, s("INVALID_ARGS"), s("setUpdateUrl requires a 'url' string argument"));
    }

    // A usable address is accepted with a null answer, even though checkForUpdates reports that
    // there is no updater.
    const Answer ok = call(kUpdate, s("setUpdateUrl"), QVariantMap{{s("url"), s("https://example.com/appcast.xml")}});
    EXPECT_TRUE(ok.atOnce);
    EXPECT_EQ(ok.reply.kind, MethodReply::Kind::Success);
    EXPECT_FALSE(ok.reply.value.isValid());
}

TEST_F(HostChannelsTest, CheckForUpdatesSaysThereIsNoUpdater)
{
    // The arguments play no part here: a url of 7 still gets UPDATER_UNAVAILABLE, where
    // setUpdateUrl would answer INVALID_ARGS.
    const QVariant arguments[] = {QVariant(), QVariantMap{{s("url"), s("https://example.com/appcast.xml")}},
                                  QVariantMap{{s("url"), 7}}};
    for (const QVariant &args : arguments) {
        const Answer a = call(kUpdate, s("checkForUpdates"), args);
        EXPECT_TRUE(a.atOnce);
        expectError(a, s("UPDATER_UNAVAILABLE"), QString::fromLatin1(kUpdaterUnavailableMessage));
    }
}

// ---------------------------------------------------------------------------------------------
// Local model channel: answers without an on-device engine

TEST_F(HostChannelsTest, LocalModelMethodsAnswerAtOnceOrLaterAsTheyShould)
{
    // A padded model name, a number given as text and a topP of "nan" must not turn the answer
    // into an argument error.
    const QVariantMap fullGenerate{
        {s("model"), s(" mlx-community/Qwen3-0.6B-4bit ")},
        {s("messages"), QVariantList{QVariantMap{{s("role"), s("user")}, {s("content"), s("hi")}}}},
        {s("maxTokens"), s("256")},
        {s("temperature"), 0.2},
        {s("topP"), s("nan")},
        {s("requestId"), s("r1")},
        {s("reasoningEffort"), s("high")},
    };
    // generate looks at the shape of its arguments first: nothing or a list fails at once, while a
    // map, even an empty one, gets the platform refusal on a later turn. That refusal also covers
    // abortGeneration without a request and deleteModel with a path such as ../../etc, so neither
    // yields an error about its arguments.
    const struct Case {
        QString method;
        QVariant arguments;
        MethodReply expected;
        bool atOnce;
    } cases[] = {
        {s("isAvailable"), {}, MethodReply::success(false), true},
        {s("generate"), {}, MethodReply::error(s("INVALID_ARGUMENT"), s("Arguments are required")), true},
        {s("generate"), QVariantList{}, MethodReply::error(s("INVALID_ARGUMENT"), s("Arguments are required")), true},
        {s("generate"), QVariantMap{}, MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), kUnsupportedMessage), false},
        {s("generate"), fullGenerate, MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), kUnsupportedMessage), false},
        {s("abortGeneration"), {}, MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), kUnsupportedMessage), false},
        {s("abortGeneration"), QVariantMap{{s("requestId"), 3}},
         MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), kUnsupportedMessage), false},
        {s("downloadModel"), QVariantMap{{s("model"), s("a/b")}},
         MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), kUnsupportedMessage), false},
        {s("deleteModel"), QVariantMap{{s("model"), s("../../etc")}},
         MethodReply::error(s("UNSUPPORTED_MACOS_ARCH"), kUnsupportedMessage), false},
        {s("resetSession"), {}, MethodReply::success(), true},
        {s("dispose"), {}, MethodReply::success(), true},
        {s("dispose"), {}, MethodReply::success(), true},
        {s("IsAvailable"), {}, MethodReply::notImplemented(), true},
        {s("onGenerateChunk"), {}, MethodReply::notImplemented(), true},
    };
    // The rows share one window and run in order, so the second dispose meets a handler that is
    // already disposed, and the rows after it show that unknown names are still told apart.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + (c.arguments.isValid() ? c.arguments.typeName() : "none"));
        const Answer a = call(kLocalLLM, c.method, c.arguments);
        EXPECT_EQ(a.atOnce, c.atOnce);
        EXPECT_EQ(a.reply.kind, c.expected.kind);
        // Comparing variants can convert between numeric types, so the type is checked by itself:
        // an int 0 would not do for the bool false.
        EXPECT_EQ(a.reply.value.typeId(), c.expected.value.typeId());
        EXPECT_EQ(a.reply.value, c.expected.value);
        EXPECT_EQ(a.reply.errorCode, c.expected.errorCode);
        EXPECT_EQ(a.reply.errorMessage, c.expected.errorMessage);
        EXPECT_FALSE(a.reply.errorDetails.isValid());
    }
}

TEST_F(HostChannelsTest, DiagnosticsAreSixLinesAlsoAfterDispose)
{
    for (int round = 0; round < 2; ++round) {
        const Answer a = call(kLocalLLM, s("getDiagnostics"));
        EXPECT_TRUE(a.atOnce);
        ASSERT_EQ(a.reply.value.typeId(), QMetaType::QString);
        const QStringList lines = a.reply.value.toString().split(QLatin1Char('\n'));
        // Stops the test on a wrong count, because the lines are indexed up to 5 below.
        ASSERT_EQ(lines.size(), 6) << a.reply.value.toString().toStdString();
        EXPECT_EQ(lines[0], s("LocalLLMHandler Diagnostics (Linux)"));
        EXPECT_EQ(lines[1], s("Runtime linked: false"));
        EXPECT_EQ(lines[2], s("Runtime available: false"));
        EXPECT_EQ(lines[3], s("Apple silicon: false"));
        EXPECT_EQ(lines[4], s("Loaded model: <none>"));
        // Only the shape of the time can be checked: UTC in whole seconds, ending in Z.
        EXPECT_TRUE(QRegularExpression(s("^Timestamp: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(lines[5]).hasMatch())
            << lines[5].toStdString();
        // Makes the second round read the diagnostics of a disposed handler, which must give the
        // same six lines.
        call(kLocalLLM, s("dispose"));
    }
}

TEST_F(HostChannelsTest, EveryLocalModelCallIsRefusedOnceTheWindowHasGone)
{
    // The handlers remain registered, so calls are still answered. The window is checked before
    // the method name, which is why "nope" gets UNAVAILABLE here and not the not-implemented
    // answer.
    window.reset();
    for (const char *method : {"isAvailable", "generate", "inspectModelStorage", "getDiagnostics", "dispose", "nope"}) {
        SCOPED_TRACE(method);
        const Answer a = call(kLocalLLM, s(method), QVariantMap{});
        EXPECT_TRUE(a.atOnce);
        expectError(a, s("UNAVAILABLE"), s("Local LLM handler unavailable"));
    }
    // The other channels do not need the window.
    EXPECT_EQ(call(kDeviceMemory, s("getIsAppleSiliconMac")).reply.value, QVariant(false));
    EXPECT_EQ(call(kUpdate, s("setUpdateUrl"), QVariantMap{{s("url"), s("https://example.com/a.xml")}}).reply.kind,
              MethodReply::Kind::Success);
}

// ---------------------------------------------------------------------------------------------
// Local model channel: the storage walk

TEST_F(HostChannelsTest, StorageWalkJudgesAFolderByItsFiles)
{
    // An existing folder has local data even when it is empty. To be likely usable it needs a
    // weights file together with a configuration, tokenizer or vocabulary file: config.json and
    // model.safetensors pass with 10 + 100 = 110 bytes in 2 files, model.gguf alone does not.
    // Letter case is ignored, and files in subfolders and hidden ones count as well.
    const struct Case {
        const char *name;
        std::vector<std::pair<const char *, qint64>> files; // relative path, size
        QVariantMap expected;
    } cases[] = {
        {"config and safetensors", {{"config.json", 10}, {"model.safetensors", 100}}, status(true, true, 110, 2)},
        {"only gguf", {{"model.gguf", 50}}, status(true, false, 50, 1)},
        {"tokenizer and bin", {{"tokenizer.json", 5}, {"weights.bin", 7}}, status(true, true, 12, 2)},
        {"model_config and tokenizer.model only", {{"model_config.json", 1}, {"tokenizer.model", 2}},
         status(true, false, 3, 2)},
        {"names in capitals", {{"CONFIG.JSON", 3}, {"Model-00001.SafeTensors", 4}}, status(true, true, 7, 2)},
        {"vocab in a subfolder, hidden weights", {{"sub/deeper/vocab.json", 8}, {".hidden/.w.gguf", 9}},
         status(true, true, 17, 2)},
        {"folders themselves do not count", {{"a/b/c/readme.md", 0}}, status(true, false, 0, 1)},
        {"a folder named like weights is no file", {{"x.safetensors/config.json", 2}}, status(true, false, 2, 1)},
        {"empty", {}, status(true, false, 0, 0)},
    };
    // Made inside the model store, because absolute paths elsewhere are refused and never walked.
    QTemporaryDir dir(storeTemplate());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder named after it, so no files carry over from the case before.
        const QString folder = dir.filePath(QString::fromUtf8(c.name));
        // Needed for the case without files, which must meet an empty folder and not a missing
        // one.
        QDir().mkpath(folder);
        for (const auto &[path, size] : c.files)
            writeFile(folder + QLatin1Char('/') + QString::fromUtf8(path), size);
        EXPECT_EQ(inspectModel(folder), QVariant(c.expected));
    }
}

TEST_F(HostChannelsTest, StorageWalkFollowsLinksToFilesButNotToFolders)
{
    QTemporaryDir outside;
    writeFile(outside.filePath(s("config.json")), 30);
    writeFile(outside.filePath(s("folder/big.safetensors")), 1000);

    QTemporaryDir dir(storeTemplate());
    const QString model = dir.filePath(s("model"));
    writeFile(model + s("/weights.gguf"), 20);
    // The link's name says nothing; the target's name makes it a configuration file.
    ASSERT_TRUE(QFile::link(outside.filePath(s("config.json")), model + s("/link.txt")));
    // A link to a file inside the folder counts the file again.
    ASSERT_TRUE(QFile::link(model + s("/weights.gguf"), model + s("/again")));
    // Not descended into.
    ASSERT_TRUE(QFile::link(outside.filePath(s("folder")), model + s("/linked-folder")));
    // Dangling: skipped.
    ASSERT_TRUE(QFile::link(outside.filePath(s("gone")), model + s("/dangling")));

    // 20 bytes for weights.gguf, 30 for the config.json behind link.txt and 20 again for the
    // second link, in 3 files. The 1000 bytes behind the folder link are left out.
    EXPECT_EQ(inspectModel(model), QVariant(status(true, true, 20 + 30 + 20, 3)));
}

TEST_F(HostChannelsTest, StorageWalkOfAMissingFolderOrAPlainFileFindsNothing)
{
    QTemporaryDir dir(storeTemplate());
    writeFile(dir.filePath(s("plain.safetensors")), 10);
    // A folder that is not there is a regular answer and no error, since a model may simply not be
    // downloaded yet.
    EXPECT_EQ(inspectModel(dir.filePath(s("missing"))), QVariant(status(false, false, 0, 0)));
    // A spec has to name a folder. A single file finds nothing, even with a weights name.
    EXPECT_EQ(inspectModel(dir.filePath(s("plain.safetensors"))), QVariant(status(false, false, 0, 0)));
    EXPECT_EQ(inspectModel(s("owner/not-downloaded")), QVariant(status(false, false, 0, 0)));
}

TEST_F(HostChannelsTest, StorageWalkGoesOnPastAnUnreadableFolder)
{
    // Root passes permission checks, so the locked folder would be read and its 50 bytes counted.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    QTemporaryDir dir(storeTemplate());
    writeFile(dir.filePath(s("config.json")), 4);
    writeFile(dir.filePath(s("locked/secret.bin")), 50);
    writeFile(dir.filePath(s("zz/model.bin")), 6);
    QFile::setPermissions(dir.filePath(s("locked")), QFileDevice::Permissions());
    const QVariant found = inspectModel(dir.path());
    // Restored before the comparison, so that QTemporaryDir can delete the folder's content at the
    // end whatever the result is.
    QFile::setPermissions(dir.filePath(s("locked")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // 4 bytes of config.json and 6 of zz/model.bin; the 50 bytes in the locked folder are missing
    // without making the inspection fail.
    EXPECT_EQ(found, QVariant(status(true, true, 10, 2)));
}

TEST_F(HostChannelsTest, AnAbsolutePathAndItsFileUrlInspectTheSameFolder)
{
    QTemporaryDir dir(storeTemplate());
    // The blank makes path and URL differ: it is written %20 in the encoded URL and has to be
    // decoded back.
    const QString model = dir.filePath(s("my model"));
    writeFile(model + s("/config.json"), 3);
    writeFile(model + s("/m.safetensors"), 4);
    const QVariant expected = status(true, true, 7, 2);
    EXPECT_EQ(inspectModel(model), expected);
    EXPECT_EQ(inspectModel(QUrl::fromLocalFile(model).toString(QUrl::FullyEncoded)), expected);
    // White space around a spec is trimmed before it is taken as a path.
    EXPECT_EQ(inspectModel(s("  ") + model + s("\n")), expected);
}

TEST_F(HostChannelsTest, NoUsableSpecInspectsTheDefaultModelsFolderInTheCache)
{
    writeFile(modelStore() + s("/mlx-community/Qwen3-0.6B-4bit/config.json"), 11);
    writeFile(modelStore() + s("/mlx-community/Qwen3-0.6B-4bit/model.safetensors"), 22);
    const QVariant expected = status(true, true, 33, 2);
    // No map, no model entry, a number and blank text all select the default model instead of
    // failing. The last expectation names that model outright and must find the same 11 + 22 = 33
    // bytes.
    EXPECT_EQ(inspect(QVariant()), expected);
    EXPECT_EQ(inspect(QVariantMap{}), expected);
    EXPECT_EQ(inspect(QVariantMap{{s("model"), 42}}), expected);
    EXPECT_EQ(inspect(QVariantMap{{s("model"), s(" \t\n")}}), expected);
    EXPECT_EQ(inspectModel(s("mlx-community/Qwen3-0.6B-4bit")), expected);
}

TEST_F(HostChannelsTest, SpecsThatCouldLeaveTheModelStoreAreRefused)
{
    // Bait a walk that escapes would find.
    writeFile(test::testHome() + s("/.cache/VovovUZ/secret.bin"), 5);
    QTemporaryDir outside;
    writeFile(outside.filePath(s("config.json")), 5);
    QDir().mkpath(modelStore() + s("/owner"));
    // The spec owner/linked is well formed, but the link leads out of the store. Judging the text
    // alone would accept it, so the place where the path really ends has to count.
    ASSERT_TRUE(QFile::link(outside.path(), modelStore() + s("/owner/linked")));

    // The store itself is refused like the folders above it. The "-sibling" path begins with the
    // same text as the store's path, so a plain prefix comparison would take it for a folder
    // inside; the comparison has to respect the folder boundary.
    QStringList refused{
        s(".."), s("../VovovUZ"), s("owner/.."), s("owner/../.."), s("a/b/c"), s("owner//name"), s("owner/.hidden"),
        s("-owner/name"), s("owner/name/"), s("owner/linked"), s("owner/na me"), s("owner\\name"),
        s("file://remote-host/models/x"), s("file:///%zz"), s("ftp://example.com/x"),
        // Paths and file URLs outside the store, or leading out of it: "/" would be the whole disk.
        s("/"), s("file:///"), s("/etc"), outside.path(), QUrl::fromLocalFile(outside.path()).toString(),
        modelStore(), test::testHome() + s("/.cache/VovovUZ"), modelStore() + s("/../secret.bin"),
        modelStore() + s("/owner/linked"), QUrl::fromLocalFile(modelStore() + s("/owner/linked")).toString(),
        modelStore() + s("-sibling/model"),
    };
    for (const QString &modelSpec : refused) {
        SCOPED_TRACE(modelSpec.toStdString());
        const Answer a = call(kLocalLLM, s("inspectModelStorage"), QVariantMap{{s("model"), modelSpec}});
        // A refusal also comes on a later turn, like the result of a walk.
        EXPECT_FALSE(a.atOnce);
        EXPECT_EQ(a.reply.kind, MethodReply::Kind::Error);
        EXPECT_EQ(a.reply.errorCode, s("LOCAL_LLM_ERROR"));
        EXPECT_TRUE(a.reply.errorMessage.startsWith(kInspectFailure)) << a.reply.errorMessage.toStdString();
        EXPECT_GT(a.reply.errorMessage.size(), kInspectFailure.size());
        EXPECT_FALSE(a.reply.errorDetails.isValid());
    }
}

TEST_F(HostChannelsTest, WithoutACacheFolderNoSpecIsWalked)
{
    // An existing folder with a file in it, so a refusal below cannot come from the path being
    // absent.
    QTemporaryDir dir(test::testHome() + s("/models-XXXXXX"));
    writeFile(dir.filePath(s("x.bin")), 3);
    // With both variables gone there is no cache folder and so no store that a path could lie in.
    // Relative names, absolute paths and file URLs are then all refused.
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("HOME");
    // The window from SetUp was made under the old environment, so a new one is needed. It is
    // built before the assignment destroys the old one, and start() comes after both, which leaves
    // the channels with the new window.
    window = std::make_unique<MainWindow>();
    window->start();

    for (const QString &modelSpec : {s("owner/name"), dir.path(), QUrl::fromLocalFile(dir.path()).toString()}) {
        SCOPED_TRACE(modelSpec.toStdString());
        const Answer a = call(kLocalLLM, s("inspectModelStorage"), QVariantMap{{s("model"), modelSpec}});
        EXPECT_EQ(a.reply.errorCode, s("LOCAL_LLM_ERROR"));
        EXPECT_TRUE(a.reply.errorMessage.startsWith(kInspectFailure));
    }
}

TEST_F(HostChannelsTest, TheCacheFolderFollowsXdgCacheHome)
{
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    window = std::make_unique<MainWindow>();
    window->start();
    // The store is VovovUZ/models below XDG_CACHE_HOME when that is set, so this folder outside
    // the test home is found by its owner/name spec.
    writeFile(cache.filePath(s("VovovUZ/models/owner/name/tokenizer.json")), 2);
    writeFile(cache.filePath(s("VovovUZ/models/owner/name/w.bin")), 3);
    EXPECT_EQ(inspectModel(s("owner/name")), QVariant(status(true, true, 5, 2)));
}

TEST_F(HostChannelsTest, ManyInspectionsRunAtOnceAndEachGetsItsOwnAnswer)
{
    QTemporaryDir dir(storeTemplate());
    constexpr int kCount = 8;
    // File i holds i + 1 bytes, from 1 for m0 to 8 for m7, so an answer given to the wrong call
    // shows in its byte count.
    for (int i = 0; i < kCount; ++i)
        writeFile(dir.filePath(QStringLiteral("m%1/f.bin").arg(i)), i + 1);

    QObject context;
    // Keyed by the call's number, because the replies may arrive in any order.
    QHash<int, QVariant> answers;
    for (int i = 0; i < kCount; ++i) {
        // All the calls are sent before the event loop runs again, so the inspections overlap
        // instead of following one another. The number is captured by value, since the loop
        // variable moves on before the reply comes.
        MethodChannel(kLocalLLM, Side::App)
            .invokeMethod(s("inspectModelStorage"), QVariantMap{{s("model"), dir.filePath(QStringLiteral("m%1").arg(i))}},
                          &context, [&answers, i](const MethodReply &r) { answers.insert(i, r.value); });
    }
    ASSERT_TRUE(test::runUntil([&] { return answers.size() == kCount; }, 10s));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(answers.value(i), QVariant(status(true, false, i + 1, 1))) << i;
}

// ---------------------------------------------------------------------------------------------
// Argument coercions

TEST(HostArgumentCoercion, ToInt)
{
    // Fractions are cut toward zero, 3.9 to 3 and -3.9 to -3. What a qint64 cannot hold, such as
    // 1e30 or the largest quint64, gives nullopt and is not wrapped or clamped. Text must consist
    // of an optional sign and ASCII digits throughout: "+7" and "-0042" pass, while " 1", "1.5"
    // and "0x10" do not. A bool is not taken as 0 or 1.
    const struct {
        QVariant value;
        std::optional<qint64> expected;
    } cases[] = {
        {QVariant(), std::nullopt},
        {QVariant(42), 42},
        {QVariant(qint64(-9000000000)), qint64(-9000000000)},
        {QVariant(quint64(std::numeric_limits<quint64>::max())), std::nullopt},
        {QVariant(3.9), 3},
        {QVariant(-3.9), -3},
        {QVariant(1e30), std::nullopt},
        {QVariant(std::nan("")), std::nullopt},
        {QVariant(std::numeric_limits<double>::infinity()), std::nullopt},
        {QVariant(s("123")), 123},
        {QVariant(s("+7")), 7},
        {QVariant(s("-0042")), -42},
        {QVariant(s("9223372036854775807")), std::numeric_limits<qint64>::max()},
        {QVariant(s("9223372036854775808")), std::nullopt},
        {QVariant(s(" 1")), std::nullopt},
        {QVariant(s("1 ")), std::nullopt},
        {QVariant(s("1.5")), std::nullopt},
        {QVariant(s("0x10")), std::nullopt},
        {QVariant(s("+")), std::nullopt},
        {QVariant(s("")), std::nullopt},
        {QVariant(s("١٢")), std::nullopt}, // digits, but not ASCII ones
        {QVariant(true), std::nullopt},
        {QVariant(QVariantList{1}), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::toInt(c.value), c.expected) << c.value.toString().toStdString();
}

TEST(HostArgumentCoercion, ToDouble)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it becomes 9007199254740992.
    // Text may take more forms than for toInt: exponents, infinities and hexadecimal floats, where
    // 0x1p3 is 1 * 2^3 = 8. Blanks, trailing letters and a decimal comma still give nullopt.
    const struct {
        QVariant value;
        std::optional<double> expected;
    } cases[] = {
        {QVariant(), std::nullopt},
        {QVariant(0.25), 0.25},
        {QVariant(7), 7.0},
        {QVariant(qint64(9007199254740993)), 9007199254740992.0},
        {QVariant(s("0.5")), 0.5},
        {QVariant(s("-1e3")), -1000.0},
        {QVariant(s("+.5")), 0.5},
        {QVariant(s("0x1p3")), 8.0},
        {QVariant(s("inf")), std::numeric_limits<double>::infinity()},
        {QVariant(s("-Infinity")), -std::numeric_limits<double>::infinity()},
        {QVariant(s("0,5")), std::nullopt},
        {QVariant(s(" 0.5")), std::nullopt},
        {QVariant(s("0.5 ")), std::nullopt},
        {QVariant(s("0.5x")), std::nullopt},
        {QVariant(s("")), std::nullopt},
        {QVariant(false), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MainWindow::toDouble(c.value), c.expected) << c.value.toString().toStdString();

    // NaN is not equal to itself, so this case cannot stand in the table above, where EXPECT_EQ
    // would fail. The text "nan" counts as a value here, whereas toInt turns a NaN into nullopt.
    const auto nan = MainWindow::toDouble(QVariant(s("nan")));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

} // namespace
