/*
 * Checks how the detector's settings travel between key-value storage and the config object,
 * including what happens when a value is absent, unparsable or cannot be read. Values are written
 * as text under the keys below, read back through the config and compared as a whole. Loading the
 * full config keeps numbers as stored, while the separate silence timeout lookup limits them. A
 * store that throws on one chosen key shows how far a load gets before it falls back to defaults.
 */
#include "services/speech/vad_session_config.h"

#include "storage/in_memory_key_value_storage.h"
#include "support/await.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <QMap>

namespace zolvi {
namespace {

using test::await;

// The keys are spelt out here, so a key renamed only in the config code makes these tests fail.
const QString kPositive = QStringLiteral("vad_positive_threshold");
const QString kNegative = QStringLiteral("vad_negative_threshold");
const QString kFrames = QStringLiteral("vad_min_speech_frames");
const QString kBoost = QStringLiteral("vad_noise_floor_boost");
const QString kSilence = QStringLiteral("voice_vad_silence_timeout_ms");

std::shared_ptr<InMemoryKeyValueStorage> storeWith(const QMap<QString, QString> &values)
{
    auto store = std::make_shared<InMemoryKeyValueStorage>();
    for (auto it = values.begin(); it != values.end(); ++it)
        await(store->write(it.key(), it.value()));
    return store;
}

// A store whose reads of one key fail.
class FailingReadStorage : public InMemoryKeyValueStorage {
public:
    explicit FailingReadStorage(QString failing) : m_failing(std::move(failing)) {}
    // Only reading fails; writes still work, so a test can fill the store first. This is a plain
    // function, not a coroutine, so the exception leaves the call itself and not the returned
    // task.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (key == m_failing)
            throw FileSystemException(QStringLiteral("Cannot read the settings file"), QStringLiteral("settings.json"));
        return InMemoryKeyValueStorage::read(key);
    }

private:
    QString m_failing;
};

TEST(VadSessionConfig, ReadsEachStoredValueAndFallsBackPerField)
{
    struct Case {
        const char *name;
        QMap<QString, QString> stored;
        VadSessionConfig expected;
    };
    // The expected fields are positive threshold, negative threshold, speech frames, noise boost
    // and silence timeout. "1500.5" is not cut to 1500 but counts as unparsable and gives the
    // default 1800.
    const std::vector<Case> cases{
        {"nothing stored", {}, {0.7, 0.4, 8, 1.8, 1800}},
        {"all stored",
         {{kPositive, "0.55"}, {kNegative, "0.25"}, {kFrames, "5"}, {kBoost, "2.4"}, {kSilence, "2300"}},
         {0.55, 0.25, 5, 2.4, 2300}},
        {"one unparsable", {{kPositive, "abc"}, {kNegative, "0.3"}, {kSilence, "900"}}, {0.7, 0.3, 8, 1.8, 900}},
        {"integer written as decimal", {{kFrames, "8.0"}, {kSilence, "1500.5"}}, {0.7, 0.4, 8, 1.8, 1800}},
        {"out of range kept as stored", {{kPositive, "0.99"}, {kSilence, "9000"}}, {0.99, 0.4, 8, 1.8, 9000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await(VadSessionConfig::fromStorage(storeWith(c.stored))), c.expected);
    }
}

TEST(VadSessionConfig, AFailingReadKeepsEarlierFieldsAndDefaultsTheRest)
{
    auto store = std::make_shared<FailingReadStorage>(kFrames);
    await(store->write(kPositive, QStringLiteral("0.6")));
    await(store->write(kNegative, QStringLiteral("0.2")));
    await(store->write(kBoost, QStringLiteral("2.9")));
    await(store->write(kSilence, QStringLiteral("3000")));
    // A failed read ends the loading: 2.9 and 3000 are stored, but come after the failing key and
    // stay at their defaults. An unparsable value costs only its own field.
    EXPECT_EQ(await(VadSessionConfig::fromStorage(store)), (VadSessionConfig{0.6, 0.2, 8, 1.8, 1800}));
}

TEST(VadSessionConfig, SavesTheTextFormsAndReadsThemBack)
{
    auto store = std::make_shared<InMemoryKeyValueStorage>();
    await(VadSessionConfig::defaults.saveToStorage(store));
    EXPECT_EQ(await(store->read(kPositive)), QStringLiteral("0.70"));
    EXPECT_EQ(await(store->read(kNegative)), QStringLiteral("0.40"));
    EXPECT_EQ(await(store->read(kFrames)), QStringLiteral("8"));
    EXPECT_EQ(await(store->read(kBoost)), QStringLiteral("1.8"));
    EXPECT_EQ(await(store->read(kSilence)), QStringLiteral("1800"));

    // These values fit the saved forms, two decimals for the thresholds and one for the boost, so
    // they come back equal.
    const VadSessionConfig tuned{0.85, 0.35, 12, 2.3, 2700};
    await(tuned.saveToStorage(store));
    EXPECT_EQ(await(VadSessionConfig::fromStorage(store)), tuned);
}

TEST(VadSessionConfig, SilenceTimeoutForATurnIsClamped)
{
    // Limits are 500 and 3500, so 200 becomes 500 and 9000 becomes 3500. Absent or unparsable text
    // gives 1800.
    const std::vector<std::pair<std::optional<QString>, int>> cases{
        {std::nullopt, 1800}, {QStringLiteral("200"), 500}, {QStringLiteral("9000"), 3500},
        {QStringLiteral("2300"), 2300}, {QStringLiteral("soon"), 1800}};
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored.value_or(QStringLiteral("<none>")).toStdString());
        auto store = std::make_shared<InMemoryKeyValueStorage>();
        if (stored)
            await(store->write(kSilence, *stored));
        EXPECT_EQ(await(VadSessionConfig::loadSilenceTimeoutMs(store)), expected);
    }
    // A failing read also ends in the default and does not throw.
    EXPECT_EQ(await(VadSessionConfig::loadSilenceTimeoutMs(std::make_shared<FailingReadStorage>(kSilence))), 1800);
}

} // namespace
} // namespace zolvi
