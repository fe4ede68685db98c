/*
 * Checks how two repositories keep provider settings and custom API models as JSON text under
 * fixed keys of a key-value store. Each test hands a repository an in-memory ScriptedStore, plants
 * or inspects raw strings in it, and runs the repository's coroutines to completion with await.
 * The store's switches inject failures and delays, while its counters tell a cached answer from a
 * fresh read. Both halves test one contract: unreadable text is copied to a backup key before its
 * own key is replaced, a failed write leaves the cache alone, and overlapping operations take
 * effect in the order they were started.
 */
#include "support/await.h"
#include "support/test_environment.h"

#include "storage/custom_api_repository.h"
#include "storage/provider_settings_repository.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zolvi;
using zolvi::test::await;

namespace {

// A keychain stand-in that counts what it is asked, can fail reads or writes, and can make
// every call wait a turn of the event loop like the real one.
class ScriptedStore : public KeyValueStorage {
public:
    // Tests plant and inspect entries here directly, which bypasses the counters, the delay and
    // the failure switches.
    QHash<QString, QString> values;
    int reads = 0;
    // Holds attempted writes in call order, failed ones and removals through write() included, but
    // not deleteKey or deleteAll.
    QStringList writtenKeys;
    bool failReads = false;
    bool failWrites = false;
    bool slow = false;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Counted before the wait and the possible throw, so a read that fails counts too.
        ++reads;
        // The wait comes before the switch and the map are looked at, so a slow read reports the
        // state at the time it resumes, not at the time of the call.
        if (slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (failReads)
            throw Exception(QStringLiteral("keychain is locked"));
        const auto it = values.constFind(key);
        // Only a missing entry gives nullopt; an entry that is present but empty comes back as an
        // empty string.
        if (it == values.cend())
            co_return std::nullopt;
        co_return *it;
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override
    {
        writtenKeys.append(key);
        if (slow)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Thrown before the map is touched, so a failed write leaves the old value in place.
        if (failWrites)
            throw Exception(QStringLiteral("keychain is locked"));
        // Writing nullopt removes the entry, so it can no longer be told from a key that was never
        // written.
        if (value)
            values.insert(key, *value);
        else
            values.remove(key);
    }
    QCoro::Task<> deleteKey(QString key) override
    {
        // Deletions ignore both the delay and the failure switches.
        values.remove(key);
        co_return;
    }
    QCoro::Task<> deleteAll() override
    {
        values.clear();
        co_return;
    }

    // The backup keys the repositories made for `key`.
    QStringList backupKeys(const QString &key) const
    {
        // QHash has no defined order, so callers may rely on the number of keys found but not on
        // their sequence.
        QStringList out;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key().startsWith(key + QStringLiteral(".unreadable-")))
                out.append(it.key());
        return out;
    }
};

} // namespace

namespace zolvi {
// GoogleTest finds this through argument-dependent lookup, so it has to stand in the model's own
// namespace and not in the unnamed one. It leaves out the API key, so two models that differ only
// in the key print alike.
void PrintTo(const CustomApiModel &m, std::ostream *os)
{
    *os << '{' << m.modelName().toStdString() << ", " << m.modelId().toStdString() << ", "
        << m.baseUrl().toStdString() << '}';
}
} // namespace zolvi

namespace {

// Anchored at both ends: the storage key, then eight digits, a T, nine digits and a Z, with
// nothing before or after.
const QRegularExpression kBackupKeyPattern(QStringLiteral("^(model_provider_settings|custom_api_models)"
                                                          "\\.unreadable-\\d{8}T\\d{9}Z$"));

// Only the enabled flag is set. The two nullopt fields are left out of the JSON, which is why the
// saved text compared below holds nothing but "enabled".
ProviderSettings openAiEnabled()
{
    return ProviderSettings::empty().copyWithProvider(QStringLiteral("openai"), ProviderConfig(true, std::nullopt, std::nullopt));
}

// ---- ProviderSettingsRepository ---------------------------------------------------------

class ProviderSettingsRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
    // Built from `store`, so it must stay declared after it. GoogleTest makes a new fixture for
    // each test, so every test starts with an empty store and a cold cache.
    ProviderSettingsRepository repo{store};
};

TEST_F(ProviderSettingsRepositoryTest, LoadKeepsObjectConfigsAndSkipsOtherMembers)
{
    // The number 42 is no config object, so that one provider is skipped. A wrong type inside a
    // config object is treated differently: it makes the whole value unreadable, as a later test
    // shows.
    store->values.insert(QStringLiteral("model_provider_settings"),
                         QStringLiteral(R"({"providers":{"openai":{"apiKey":"sk-1"},"groq":42}})"));
    const ProviderSettings settings = await(repo.loadModelProviderSettings());
    EXPECT_EQ(settings.providers().keys(), std::vector<QString>{QStringLiteral("openai")});
    EXPECT_EQ(settings.configFor(QStringLiteral("openai")), ProviderConfig(std::nullopt, QStringLiteral("sk-1"), std::nullopt));
    // A skipped provider looks just like one that was never stored: both give a default config.
    EXPECT_EQ(settings.configFor(QStringLiteral("groq")), ProviderConfig());
    EXPECT_FALSE(repo.lastLoadProblem());
    // No backup was made, because skipping a member does not count as a load problem.
    EXPECT_TRUE(store->writtenKeys.isEmpty());
}

TEST_F(ProviderSettingsRepositoryTest, AbsentOrEmptyValueLoadsEmptyWithoutProblem)
{
    EXPECT_TRUE(await(repo.loadModelProviderSettings()).providers().isEmpty());
    store->values.insert(QStringLiteral("model_provider_settings"), QString());
    // Forced, since the first load has already cached its empty result and would otherwise answer
    // without looking at the new value.
    EXPECT_TRUE(await(repo.loadModelProviderSettings(true)).providers().isEmpty());
    EXPECT_FALSE(repo.lastLoadProblem());
    EXPECT_TRUE(store->writtenKeys.isEmpty());
}

TEST_F(ProviderSettingsRepositoryTest, SaveWritesOrderedJsonAndLaterCachedLoadsDoNotRead)
{
    await(repo.saveModelProviderSettings(openAiEnabled()));
    EXPECT_EQ(store->values.value(QStringLiteral("model_provider_settings")), R"({"providers":{"openai":{"enabled":true}}})");
    // Taken after the save because saving may itself read, to see whether the value it replaces is
    // readable.
    const int readsAfterSave = store->reads;
    // Changed behind the repository's back, so the cache and the store now disagree and the next
    // results show which of them answered.
    store->values.insert(QStringLiteral("model_provider_settings"), QStringLiteral(R"({"providers":{}})"));
    // Twice: handing out the cached value must not use it up.
    EXPECT_EQ(await(repo.loadModelProviderSettings()), openAiEnabled());
    EXPECT_EQ(await(repo.loadModelProviderSettings()), openAiEnabled());
    EXPECT_EQ(store->reads, readsAfterSave);
    // A forced load does read again.
    EXPECT_TRUE(await(repo.loadModelProviderSettings(true)).providers().isEmpty());
    EXPECT_EQ(store->reads, readsAfterSave + 1);
}

TEST_F(ProviderSettingsRepositoryTest, ReadFailurePropagates)
{
    store->failReads = true;
    EXPECT_THROW(await(repo.loadModelProviderSettings()), Exception);
    // Nothing was cached by the failure.
    store->failReads = false;
    // Planted only after the failure. Had the failed load cached empty settings, the unforced load
    // below would return those instead of this value.
    store->values.insert(QStringLiteral("model_provider_settings"), QStringLiteral(R"({"providers":{"openai":{"enabled":true}}})"));
    EXPECT_EQ(await(repo.loadModelProviderSettings()), openAiEnabled());
}

TEST_F(ProviderSettingsRepositoryTest, UnreadableValueIsKeptAsideReportedAndSurvivesTheNextSave)
{
    // In order: a wrong type inside a provider, an array where the providers object belongs,
    // truncated text, a top-level array, and an object without the "providers" member.
    const QString unreadable[] = {
        QStringLiteral(R"({"providers":{"anthropic":{"apiKey":"sk-secret"},"openai":{"enabled":"yes"}}})"),
        QStringLiteral(R"({"providers":[{"apiKey":"sk-secret"}]})"),
        QStringLiteral(R"({"providers":{"anthropic":{"apiKey":"sk-secret"})"),
        QStringLiteral(R"([{"apiKey":"sk-secret"}])"),
        QStringLiteral(R"({"anthropic":{"apiKey":"sk-secret"}})"),
    };
    for (const QString &text : unreadable) {
        SCOPED_TRACE(text.toStdString());
        // A store and repository of its own for each text, since the cache, the recorded problem
        // and the backups would carry over to the next round.
        auto local = std::make_shared<ScriptedStore>();
        local->values.insert(QStringLiteral("model_provider_settings"), text);
        ProviderSettingsRepository repository(local);
        // Has to be connected before the load, or the one expected signal would be missed.
        QSignalSpy problemChanged(&repository, &ProviderSettingsRepository::lastLoadProblemChanged);
        test::LogCapture log;

        EXPECT_TRUE(await(repository.loadModelProviderSettings()).providers().isEmpty());

        const auto problem = repository.lastLoadProblem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->storageKey, "model_provider_settings");
        EXPECT_TRUE(kBackupKeyPattern.match(problem->backupKey).hasMatch()) << problem->backupKey.toStdString();
        EXPECT_EQ(local->values.value(problem->backupKey), text);
        EXPECT_EQ(problemChanged.count(), 1);
        // Comparing the whole list proves that exactly one line was logged and that it names the
        // backup key, not the stored text.
        EXPECT_EQ(log.lines(),
                  QStringList{QStringLiteral("[ProviderSettingsRepository] Stored provider settings could not be read; "
                                             "kept aside as ")
                              + problem->backupKey});
        EXPECT_FALSE(log.contains(QStringLiteral("sk-secret")));

        await(repository.saveModelProviderSettings(openAiEnabled()));
        EXPECT_EQ(local->values.value(QStringLiteral("model_provider_settings")), R"({"providers":{"openai":{"enabled":true}}})");
        EXPECT_EQ(local->values.value(problem->backupKey), text);
        // Still one backup: the save found the text already kept aside and did not copy it again.
        EXPECT_EQ(local->backupKeys(QStringLiteral("model_provider_settings")).size(), 1);
    }
}

TEST_F(ProviderSettingsRepositoryTest, RepeatedLoadsKeepTheSameValueAsideOnceAndAReadableValueClearsTheProblem)
{
    store->values.insert(QStringLiteral("model_provider_settings"), QStringLiteral("{not json"));
    QSignalSpy problemChanged(&repo, &ProviderSettingsRepository::lastLoadProblemChanged);
    for (int i = 0; i < 3; ++i)
        await(repo.loadModelProviderSettings(true));
    // Nothing has been saved yet, so the single write is the backup. The second and third forced
    // loads met the same text and reused it.
    EXPECT_EQ(store->writtenKeys.size(), 1);
    EXPECT_EQ(problemChanged.count(), 1);

    await(repo.saveModelProviderSettings(openAiEnabled()));
    ASSERT_TRUE(repo.lastLoadProblem()); // still tells what happened until the value is read again
    EXPECT_EQ(await(repo.loadModelProviderSettings(true)), openAiEnabled());
    EXPECT_FALSE(repo.lastLoadProblem());
    // One signal when the problem appeared and one when the readable value cleared it; the save in
    // between sent none.
    EXPECT_EQ(problemChanged.count(), 2);
}

TEST_F(ProviderSettingsRepositoryTest, SaveNeverReplacesAnUnreadableValueThatCouldNotBeKeptAside)
{
    const QString text = QStringLiteral(R"({"providers":{"anthropic":{"apiKey":"sk-secret","enabled":1}}})");
    store->values.insert(QStringLiteral("model_provider_settings"), text);
    store->failWrites = true;
    test::LogCapture log;

    // The load still completes with empty settings although the backup failed; the failure shows
    // only in the problem and the log.
    EXPECT_TRUE(await(repo.loadModelProviderSettings()).providers().isEmpty());
    ASSERT_TRUE(repo.lastLoadProblem());
    EXPECT_FALSE(repo.lastLoadProblem()->keptAside());
    EXPECT_TRUE(log.contains(QStringLiteral("[ProviderSettingsRepository] Stored provider settings could not be read; "
                                            "keeping them aside failed: Exception: keychain is locked")));

    EXPECT_THROW(await(repo.saveModelProviderSettings(openAiEnabled())), Exception);
    EXPECT_EQ(store->values.value(QStringLiteral("model_provider_settings")), text);

    store->failWrites = false;
    // Once writes work, the save makes the missing backup itself before it replaces the value, so
    // keptAside() turns true without another load.
    await(repo.saveModelProviderSettings(openAiEnabled()));
    ASSERT_TRUE(repo.lastLoadProblem()->keptAside());
    EXPECT_EQ(store->values.value(repo.lastLoadProblem()->backupKey), text);
    EXPECT_EQ(store->values.value(QStringLiteral("model_provider_settings")), R"({"providers":{"openai":{"enabled":true}}})");
    EXPECT_FALSE(log.contains(QStringLiteral("sk-secret")));
}

TEST_F(ProviderSettingsRepositoryTest, SaveWithoutAnEarlierLoadStillKeepsAnUnreadableValueAside)
{
    const QString text = QStringLiteral(R"({"providers":"sk-secret"})");
    store->values.insert(QStringLiteral("model_provider_settings"), text);
    // With no load before it, the save has to read the stored text itself to find out that it
    // needs keeping aside.
    await(repo.saveModelProviderSettings(openAiEnabled()));
    const QStringList backups = store->backupKeys(QStringLiteral("model_provider_settings"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(store->values.value(backups.front()), text);
    EXPECT_EQ(store->values.value(QStringLiteral("model_provider_settings")), R"({"providers":{"openai":{"enabled":true}}})");
}

TEST_F(ProviderSettingsRepositoryTest, FailedSaveLeavesTheCacheOnTheStoredValue)
{
    store->values.insert(QStringLiteral("model_provider_settings"), QStringLiteral(R"({"providers":{"openai":{"enabled":true}}})"));
    ASSERT_EQ(await(repo.loadModelProviderSettings()), openAiEnabled());
    store->failWrites = true;
    // Differs from the stored settings by one provider, so a cache updated ahead of the failed
    // write would show up in the comparison below.
    const auto changed = openAiEnabled().copyWithProvider(QStringLiteral("groq"), ProviderConfig(false, QStringLiteral("k"), std::nullopt));
    EXPECT_THROW(await(repo.saveModelProviderSettings(changed)), Exception);
    const int reads = store->reads;
    EXPECT_EQ(await(repo.loadModelProviderSettings()), openAiEnabled());
    // The store would give the same settings, so only the unchanged read count proves that the
    // cache answered.
    EXPECT_EQ(store->reads, reads);
}

TEST_F(ProviderSettingsRepositoryTest, CachedLoadWaitsForASaveInFlightAndDestructionMidwayIsHarmless)
{
    store->slow = true;
    auto repository = std::make_unique<ProviderSettingsRepository>(store);
    auto save = repository->saveModelProviderSettings(openAiEnabled());
    // Started while the save is still waiting and the store is empty. A load that did not queue
    // behind the save would return empty settings.
    auto load = repository->loadModelProviderSettings();
    // Both tasks are suspended here, so they must hold on to what they need without the repository
    // object.
    repository.reset();
    await(std::move(save));
    EXPECT_EQ(await(std::move(load)), openAiEnabled());
    EXPECT_EQ(store->values.value(QStringLiteral("model_provider_settings")), R"({"providers":{"openai":{"enabled":true}}})");
}

// ---- CustomApiRepository ----------------------------------------------------------------

class CustomApiRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
    CustomApiRepository repo{store};

    // Raw text straight from the map, so looking at it neither counts as a read nor involves the
    // repository's cache.
    QString stored() const { return store->values.value(QStringLiteral("custom_api_models")); }
};

const CustomApiModel kLocal(QStringLiteral("Local"), QStringLiteral("llama3"), QStringLiteral("http://127.0.0.1:8080/v1"),
                            QStringLiteral("sk-a"));
const CustomApiModel kLab(QStringLiteral("Lab"), QStringLiteral("qwen"), QStringLiteral("http://lab/v1"), QString());

TEST_F(CustomApiRepositoryTest, LoadReadsObjectsAndSkipsOtherElements)
{
    // The 7 is skipped without a problem, and members missing from the object become empty
    // strings.
    store->values.insert(QStringLiteral("custom_api_models"), QStringLiteral(R"([{"modelName":"Mine"}, 7])"));
    const auto models = await(repo.loadCustomApiModels());
    ASSERT_EQ(models.size(), 1);
    EXPECT_EQ(models.front(), CustomApiModel(QStringLiteral("Mine"), QString(), QString(), QString()));
    EXPECT_FALSE(repo.lastLoadProblem());
}

TEST_F(CustomApiRepositoryTest, AddUpdateRemoveWriteTheWholeList)
{
    EXPECT_EQ(await(repo.addModel(kLocal)), QList<CustomApiModel>{kLocal});
    EXPECT_EQ(await(repo.addModel(kLab)), (QList<CustomApiModel>{kLocal, kLab}));
    EXPECT_EQ(stored(), R"([{"modelName":"Local","modelId":"llama3","baseUrl":"http://127.0.0.1:8080/v1","apiKey":"sk-a"},)"
                        R"({"modelName":"Lab","modelId":"qwen","baseUrl":"http://lab/v1","apiKey":""}])");

    const CustomApiModel renamed(QStringLiteral("Lab 2"), QStringLiteral("qwen"), QStringLiteral("http://lab/v1"), QString());
    EXPECT_EQ(await(repo.updateModel(1, renamed)), (QList<CustomApiModel>{kLocal, renamed}));
    // Removing index 0 moves the renamed model from index 1 to 0, and each edit returns the list
    // as it stands afterwards.
    EXPECT_EQ(await(repo.removeModel(0)), QList<CustomApiModel>{renamed});
    EXPECT_EQ(await(repo.loadCustomApiModels(true)), QList<CustomApiModel>{renamed});
}

TEST_F(CustomApiRepositoryTest, OutOfRangeIndicesChangeAndWriteNothing)
{
    // Named first: GCC 12 may destroy a temporary built in a coroutine's argument list twice.
    const QList<CustomApiModel> both{kLocal, kLab};
    await(repo.saveCustomApiModels(both));
    const int writes = int(store->writtenKeys.size());
    // The list holds two models, so 0 and 1 are valid: 2 is the first index past the end, 5 lies
    // further out and -1 lies below.
    for (int index : {5, 2, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(await(repo.removeModel(index)), (QList<CustomApiModel>{kLocal, kLab}));
        EXPECT_EQ(await(repo.updateModel(index, kLocal)), (QList<CustomApiModel>{kLocal, kLab}));
    }
    // Not even an unchanged list may be written back.
    EXPECT_EQ(store->writtenKeys.size(), writes);
}

TEST_F(CustomApiRepositoryTest, OverlappingAddsBothLand)
{
    store->slow = true;
    auto first = repo.addModel(kLocal);
    // An add reads the list, appends and writes it back. If this one did not wait for the first,
    // both would start from an empty list and the later write would drop the other model.
    auto second = repo.addModel(kLab);
    EXPECT_EQ(await(std::move(first)), QList<CustomApiModel>{kLocal});
    EXPECT_EQ(await(std::move(second)), (QList<CustomApiModel>{kLocal, kLab}));
    EXPECT_EQ(await(repo.loadCustomApiModels(true)), (QList<CustomApiModel>{kLocal, kLab}));
}

TEST_F(CustomApiRepositoryTest, FailedAddLeavesCacheAndStoreAsTheyWere)
{
    const QList<CustomApiModel> one{kLocal};
    await(repo.saveCustomApiModels(one));
    store->failWrites = true;
    EXPECT_THROW(await(repo.addModel(kLab)), Exception);
    // The unforced load checks the cache; the forced one further down checks the store.
    EXPECT_EQ(await(repo.loadCustomApiModels()), QList<CustomApiModel>{kLocal});
    store->failWrites = false;
    EXPECT_EQ(await(repo.loadCustomApiModels(true)), QList<CustomApiModel>{kLocal});
}

TEST_F(CustomApiRepositoryTest, UnreadableValueIsKeptAsideAndAddingDoesNotDestroyIt)
{
    // In order: a wrongly typed member in the second object, an object where the array belongs,
    // and truncated text. One malformed object makes the whole list unreadable, while an element
    // that is no object is merely skipped.
    const QString unreadable[] = {
        QStringLiteral(R"([{"modelName":"Mine","apiKey":"sk-secret"}, {"modelName":"Other","modelId":7}])"),
        QStringLiteral(R"({"modelName":"Mine","apiKey":"sk-secret"})"),
        QStringLiteral(R"([{"modelName":"Mine","apiKey":"sk-secret"})"),
    };
    for (const QString &text : unreadable) {
        SCOPED_TRACE(text.toStdString());
        auto local = std::make_shared<ScriptedStore>();
        local->values.insert(QStringLiteral("custom_api_models"), text);
        CustomApiRepository repository(local);
        test::LogCapture log;

        // No load comes first: the add loads the list itself, keeps the unreadable text aside and
        // appends to an empty list.
        EXPECT_EQ(await(repository.addModel(kLab)), QList<CustomApiModel>{kLab});

        const auto problem = repository.lastLoadProblem();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->storageKey, "custom_api_models");
        EXPECT_TRUE(kBackupKeyPattern.match(problem->backupKey).hasMatch()) << problem->backupKey.toStdString();
        EXPECT_EQ(local->values.value(problem->backupKey), text);
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[CustomApiRepository] Stored custom API models could not be "
                                                          "read; kept aside as ")
                                           + problem->backupKey});
        EXPECT_EQ(local->values.value(QStringLiteral("custom_api_models")),
                  R"([{"modelName":"Lab","modelId":"qwen","baseUrl":"http://lab/v1","apiKey":""}])");
    }
}

} // namespace
