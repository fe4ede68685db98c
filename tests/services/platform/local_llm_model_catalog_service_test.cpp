/*
 * Checks how the model catalog service turns stored JSON text into downloaded names and custom
 * models, and how it writes the downloaded list back. The fixture runs it over real application
 * preferences in the test home, so tests can plant raw text under a key and compare the parsed
 * result or the rewritten text. A second store, whose reads throw, covers the failure path: loads
 * fall back to empty lists, while marking passes the error on and writes nothing.
 */
#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "storage/data_directory_service.h"
#include "services/platform/local_llm_model_catalog_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/shared_preferences_storage.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

const QString kDownloaded = QString::fromLatin1(LocalLLMModelCatalogService::kDownloadedModelsKey);
const QString kCustom = QString::fromLatin1(LocalLLMModelCatalogService::kCustomModelsKey);

// The settings file, as the application uses it.
class LocalLLMModelCatalogServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults store comes first because both the directory service and the preferences
        // are created from it.
        auto defaults =
            std::make_shared<SharedPreferencesStorage>(test::testHome() + QStringLiteral("/prefs/defaults.ini"));
        auto directories = test::await(DataDirectoryService::create(defaults));
        preferences = test::await(AppPreferencesStorage::create(defaults, directories));
    }

    // Named locals only: a temporary argument of a coroutine call can be destroyed twice.
    static void mark(LocalLLMModelCatalogService &service, const QString &model, bool downloaded)
    {
        test::await(service.markModelDownloaded(model, downloaded));
    }
    void set(const QString &key, const QString &value) { test::await(preferences->write(key, value)); }
    std::optional<QString> get(const QString &key) { return test::await(preferences->read(key)); }

    std::shared_ptr<AppPreferencesStorage> preferences;
};

TEST_F(LocalLLMModelCatalogServiceTest, DownloadedModelsAreReadLeniently)
{
    LocalLLMModelCatalogService service(preferences);
    // Blank text, malformed JSON and a JSON object give an empty set. In the last row " b " is
    // trimmed, the two blank strings are dropped, the number 7 becomes text and the repeated "a"
    // collapses, which leaves a, b and 7.
    const struct {
        std::optional<QString> stored;
        QSet<QString> expected;
    } cases[] = {
        {std::nullopt, {}},
        {QStringLiteral("   "), {}},
        {QStringLiteral("not json"), {}},
        {QStringLiteral(R"({"a": 1})"), {}},
        {QStringLiteral(R"([" b ", "a", "", "  ", 7, "a"])"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("7")}},
    };
    for (const auto &c : cases) {
        test::await(preferences->write(kDownloaded, c.stored));
        EXPECT_EQ(test::await(service.loadDownloadedModels()), c.expected) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(LocalLLMModelCatalogServiceTest, MarkingRewritesTheSortedList)
{
    LocalLLMModelCatalogService service(preferences);
    mark(service, QStringLiteral("  "), true);
    // A blank name is dropped before any write, so the key stays absent instead of holding an
    // empty array.
    EXPECT_EQ(get(kDownloaded), std::nullopt);

    mark(service, QStringLiteral(" org/b "), true);
    mark(service, QStringLiteral("/Users/x/Model"), true);
    mark(service, QStringLiteral("Org/a"), true);
    mark(service, QStringLiteral("org/b"), true);
    // " org/b " was stored trimmed, so the later "org/b" adds nothing. The order is by character
    // code: "/" sorts before "O", and upper case before lower case.
    EXPECT_EQ(get(kDownloaded), QStringLiteral(R"(["/Users/x/Model","Org/a","org/b"])"));

    mark(service, QStringLiteral("Org/a"), false);
    // Unmarking a name that is not listed must leave the other entries as they are.
    mark(service, QStringLiteral("never/listed"), false);
    EXPECT_EQ(get(kDownloaded), QStringLiteral(R"(["/Users/x/Model","org/b"])"));
    EXPECT_EQ(test::await(service.loadDownloadedModels()), QSet<QString>({QStringLiteral("/Users/x/Model"), QStringLiteral("org/b")}));
}

TEST_F(LocalLLMModelCatalogServiceTest, OverlappingMarksAreAllKept)
{
    // The model sheet and the local models screen mark through the registry's one service.
    LocalLLMModelCatalogService service(preferences);
    // QCoro tasks start when called, so all six marks are under way before the first is awaited.
    // Marks that each read the old list and wrote it back without taking turns would lose names.
    std::vector<QCoro::Task<>> marks;
    for (int i = 0; i < 6; ++i) {
        const QString model = QStringLiteral("org/m%1").arg(i);
        marks.push_back(service.markModelDownloaded(model, true));
    }
    for (auto &mark : marks)
        test::await(std::move(mark));
    EXPECT_EQ(get(kDownloaded),
              QStringLiteral(R"(["org/m0","org/m1","org/m2","org/m3","org/m4","org/m5"])"));
}

TEST_F(LocalLLMModelCatalogServiceTest, CustomModels)
{
    LocalLLMModelCatalogService service(preferences);
    EXPECT_TRUE(test::await(service.loadCustomModels()).isEmpty());

    for (const char *broken : {"", "{\"model\": \"a\"}", "[broken", "\"text\""}) {
        set(kCustom, QString::fromUtf8(broken));
        EXPECT_TRUE(test::await(service.loadCustomModels()).isEmpty()) << broken;
    }

    set(kCustom, QStringLiteral(R"([
        "a string",
        {"model": "org/first", "display": "First"},
        {"display": "no model"},
        {"model": " org/first ", "display": "Duplicate"},
        42,
        {"model": "/Users/me/m", "description": "Mine"}
    ])"));
    // Six entries give two models. The string, the number and the object without a model are
    // skipped, and " org/first " trims to a name already taken, so the first entry wins.
    const QList<LocalLLMCustomModel> models = test::await(service.loadCustomModels());
    ASSERT_EQ(models.size(), 2);
    // A missing description is filled with this fixed sentence.
    EXPECT_EQ(models[0], LocalLLMCustomModel(QStringLiteral("org/first"), QStringLiteral("First"),
                                             QStringLiteral("Custom local model configured by user.")));
    // A missing display name is built from the model name plus a suffix.
    EXPECT_EQ(models[1], LocalLLMCustomModel(QStringLiteral("/Users/me/m"), QStringLiteral("/Users/me/m (Local Models)"),
                                             QStringLiteral("Mine")));
    // The id is lower case with separators turned into underscores, and the leading slash leaves
    // no extra one: "/Users/me/m" ends as users_me_m.
    EXPECT_EQ(models[1].toEndpointJson()["id"], "local_llm_users_me_m");
}

// A store whose reads fail, as a settings file on a vanished disk would.
class UnreadableStore : public KeyValueStorage {
public:
    int writes = 0;
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        // The co_return below is what makes this function a coroutine, so the exception is kept in
        // the task and surfaces at the await, not at the call.
        throw FileSystemException(QStringLiteral("Cannot read the settings"), QStringLiteral("/gone"));
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString, std::optional<QString>) override
    {
        ++writes;
        co_return;
    }
    QCoro::Task<> deleteKey(QString) override { co_return; }
    QCoro::Task<> deleteAll() override { co_return; }
};

TEST_F(LocalLLMModelCatalogServiceTest, AnUnreadableStoreGivesEmptyListsButIsNeverOverwritten)
{
    auto store = std::make_shared<UnreadableStore>();
    LocalLLMModelCatalogService service(store);
    EXPECT_TRUE(test::await(service.loadDownloadedModels()).isEmpty());
    EXPECT_TRUE(test::await(service.loadCustomModels()).isEmpty());
    // Marking has to read the list before changing it. Taking the failed read for an empty list
    // would replace the stored names with org/m alone, hence the check that no write was made.
    EXPECT_THROW(mark(service, QStringLiteral("org/m"), true), FileSystemException);
    EXPECT_EQ(store->writes, 0);
}

} // namespace
