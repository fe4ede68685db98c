// The local models page's state: which catalogue entries this machine may hold, what the host
// holds and the stored list brought in line with it, downloads with their progress and
// failures, and deletions. The host answers over the real local-model channel (FakeModelHost);
// the device's answers are the test's; the downloaded list lives in a real settings file.

#include "screens/models/models_test_support.h"

#include "screens/settings_providers/local_llm_models_state.h"
#include "services/platform/local_llm_model_catalog_service.h"

#include <QSignalSpy>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Kept as a 64-bit value because its multiples outgrow 32 bits: 16 * kGiB is 17179869184.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// The entry carries the compatibility flag and no memory estimate, so it gets a row on an Apple
// silicon machine whatever its memory. Tests that are not about the memory rule use it.
OrderedJson compatible(const char *model, const char *display)
{
    return {{"model", model}, {"display", display}, {"macos_compatible", true}};
}

class LocalModelsPage : public ModelsFixture {
protected:
    // Builds a page from the members below and returns it after its first refresh. The device's
    // answers and the catalogue are copied at that moment, so a test sets them before calling
    // this; a later change reaches the next page, not an open one.
    std::unique_ptr<LocalLlmModelsState> open()
    {
        LocalModelsPageContext context;
        context.host = LocalModelHost::channel(std::make_shared<LocalLLMHostClient>());
        const auto memory = physicalMemory;
        const auto apple = appleSilicon;
        context.device.physicalMemoryBytes = [memory]() -> QCoro::Task<std::optional<qint64>> { co_return memory; };
        context.device.isAppleSilicon = [apple]() -> QCoro::Task<std::optional<bool>> { co_return apple; };
        const auto list = catalogue;
        context.catalogue = [list]() -> QCoro::Task<std::optional<OrderedJson>> { co_return list; };
        context.downloads = std::make_shared<LocalLLMModelCatalogService>(prefs);
        auto page = std::make_unique<LocalLlmModelsState>(std::move(context), u8("en"));
        // Connected before the refresh, so that messages sent during loading are caught too.
        // Opening another page replaces this spy.
        messages = std::make_unique<QSignalSpy>(page.get(), &ProviderPageState::messageShown);
        await(page->refresh());
        return page;
    }

    // Reads the list back from the settings, not from the page. A missing setting and a stored
    // "[]" both give an empty list.
    QStringList storedDownloads()
    {
        const std::optional<QString> text = storedPreference(u8(LocalLLMModelCatalogService::kDownloadedModelsKey));
        QStringList specs;
        if (text) {
            for (const auto &spec : json::parse(*text))
                specs << QString::fromStdString(spec.get<std::string>());
        }
        return specs;
    }
    // Call this before open(), whose refresh compares the stored list with what the host holds.
    void storeDownloads(const char *list)
    {
        await(prefs->write(u8(LocalLLMModelCatalogService::kDownloadedModelsKey), u8(list)));
    }

    // Finds the row by its spec, because the rows are sorted by name and their numbers depend on
    // the catalogue. An unknown spec gives an invalid value, which reads as an empty text or as 0,
    // not as the -1 of a spinning ring.
    static QVariant role(LocalLlmModelsState &page, const QString &spec, LocalModelsListModel::Role r)
    {
        LocalModelsListModel *models = page.models();
        for (int i = 0; i < models->rowCount(); ++i) {
            const QModelIndex at = models->index(i);
            if (models->data(at, LocalModelsListModel::SpecRole).toString() == spec)
                return models->data(at, r);
        }
        return {};
    }
    static QString action(LocalLlmModelsState &page, const QString &spec)
    {
        return role(page, spec, LocalModelsListModel::ActionRole).toString();
    }
    // The text is the signal's first argument. Without a message the result is an empty string, so
    // a comparison fails instead of reading past the end.
    QString lastMessage()
    {
        return messages->isEmpty() ? QString() : messages->last().at(0).toString();
    }

    FakeModelHost host;
    // The default machine has 16 GiB and Apple silicon. An empty optional in either member means
    // that the device gave no answer.
    std::optional<qint64> physicalMemory = 16 * kGiB;
    std::optional<bool> appleSilicon = true;
    std::optional<OrderedJson> catalogue = OrderedJson::array();
    std::unique_ptr<QSignalSpy> messages;
};

TEST_F(LocalModelsPage, RowsAreTheEntriesThisMachineMayHoldSortedByName)
{
    // On 16 GiB an estimate of 8 is accepted, even as the padded text " 8 ", while 9 is too much.
    // Without an estimate the flag decides: true, 1 and "yes" count, while false, "maybe" and a
    // missing flag do not. A blank model name or an element that is not an object is skipped
    // without spoiling the rest.
    catalogue = OrderedJson::parse(R"([
        {"model": "org/big", "display": "Big", "estimated_memory_gb": 9},
        {"model": "org/fits", "display": "fits exactly", "estimated_memory_gb": " 8 "},
        {"model": " org/flag-true ", "display": "Zeta", "macos_compatible": true},
        {"model": "org/flag-one", "display": "alpha", "macos_compatible": 1},
        {"model": "org/flag-yes", "display": "  ", "macos_compatible": "yes", "description": "  Own text. "},
        {"model": "org/flag-false", "display": "F", "macos_compatible": false},
        {"model": "org/flag-absent", "display": "A"},
        {"model": "org/flag-maybe", "display": "M", "macos_compatible": "maybe"},
        {"model": "  ", "display": "No model", "macos_compatible": true},
        "not an object",
        {"model": "org/qwen-7B", "display": "Qwen 7B", "quantization": "4-bit"}
    ])");
    auto page = open();
    EXPECT_FALSE(page->isLoading());

    struct Row {
        const char *spec;
        const char *display;
        const char *description;
    };
    // Sorting ignores case, otherwise "Qwen 7B" and "Zeta" would come before "alpha". A blank
    // display name is replaced by the spec with "(Local Models)" and sorted under that text. A
    // missing description gets the standard sentence.
    const Row expected[] = {
        {"org/flag-one", "alpha", "Bundled local model."},
        {"org/fits", "fits exactly", "Bundled local model."},
        {"org/flag-yes", "org/flag-yes (Local Models)", "Own text."},
        // No estimate given: 7 billion parameters at 4 bits make 3.5 GB.
        {"org/qwen-7B", "Qwen 7B", "Bundled local model."},
        {"org/flag-true", "Zeta", "Bundled local model."},
    };
    LocalModelsListModel *models = page->models();
    // The loop indexes the expected rows by row number, so a different count must end the test
    // here.
    ASSERT_EQ(models->rowCount(), int(std::size(expected)));
    for (int i = 0; i < models->rowCount(); ++i) {
        SCOPED_TRACE(expected[i].spec);
        const QModelIndex at = models->index(i);
        EXPECT_EQ(models->data(at, LocalModelsListModel::SpecRole).toString(), u8(expected[i].spec));
        EXPECT_EQ(models->data(at, LocalModelsListModel::DisplayNameRole).toString(), u8(expected[i].display));
        EXPECT_EQ(models->data(at, LocalModelsListModel::DescriptionRole).toString(), u8(expected[i].description));
    }

    // A machine with less memory holds fewer; one without Apple silicon none, whatever the size.
    physicalMemory = 4 * kGiB;
    // The three flagged entries remain. The estimates of 8 GB and 3.5 GB are both too large for a
    // machine with 4 GiB.
    EXPECT_EQ(open()->models()->rowCount(), 3);
    appleSilicon = false;
    EXPECT_EQ(open()->models()->rowCount(), 0);
    appleSilicon = std::nullopt;
    // An unknown processor is treated like one that is not Apple silicon.
    EXPECT_EQ(open()->models()->rowCount(), 0);
    // No catalogue file: no rows.
    appleSilicon = true;
    // The machine is suitable again at this point, so the empty list can come only from the
    // missing catalogue.
    catalogue = std::nullopt;
    EXPECT_EQ(open()->models()->rowCount(), 0);
}

TEST_F(LocalModelsPage, TheStoredListFollowsWhatTheHostHolds)
{
    host.available = true;
    catalogue = OrderedJson::array({compatible("org/alpha", "Alpha"), compatible("org/fresh", "Fresh"),
                                    compatible("org/gone", "Gone"), compatible("org/broken", "Broken")});
    // The host holds "fresh", which the stored list lacks, and does not hold "gone", which the
    // stored list names. Both differences have to be settled by the refresh in open().
    host.storage = {{u8("org/alpha"), {true, true}}, {u8("org/fresh"), {true, true}}, {u8("org/broken"), {true, false}}};
    // A custom model and a model gone from the catalogue are no rows here: they leave the list.
    storeDownloads(R"(["custom/mine", "org/alpha", "org/gone", "org/retired"])");
    auto page = open();

    EXPECT_TRUE(page->runtimeAvailable());
    // Of the four stored specs only "alpha" stays: "gone" is not on the host, and the other two
    // have no row. "fresh" is added because the host holds it.
    EXPECT_EQ(storedDownloads(), (QStringList{u8("org/alpha"), u8("org/fresh")}));
    // A download that is there but broken is removed from the host's store.
    EXPECT_TRUE(host.calls.contains(u8("deleteModel:org/broken")));
    EXPECT_EQ(action(*page, u8("org/alpha")), u8("delete"));
    EXPECT_EQ(action(*page, u8("org/fresh")), u8("delete"));
    EXPECT_EQ(action(*page, u8("org/gone")), u8("download"));
    EXPECT_EQ(action(*page, u8("org/broken")), u8("download"));
    EXPECT_EQ(role(*page, u8("org/alpha"), LocalModelsListModel::ActionTooltipRole).toString(), u8("Delete model"));
    EXPECT_EQ(role(*page, u8("org/gone"), LocalModelsListModel::ActionTooltipRole).toString(), u8("Download model"));
}

TEST_F(LocalModelsPage, WithoutTheRuntimeDownloadsAreDisabled)
{
    catalogue = OrderedJson::array({compatible("org/alpha", "Alpha")});
    auto page = open();
    EXPECT_FALSE(page->runtimeAvailable());
    EXPECT_EQ(action(*page, u8("org/alpha")), u8("unavailable"));
    EXPECT_EQ(role(*page, u8("org/alpha"), LocalModelsListModel::ActionTooltipRole).toString(),
              u8("Runtime unavailable on this platform"));
    // The call goes straight to the state, past the disabled control, so the state itself has to
    // refuse it.
    page->downloadModel(u8("org/alpha"));
    // A call sent by mistake would reach the host here, before its list of calls is checked.
    processEvents();
    EXPECT_FALSE(host.calls.contains(u8("downloadModel:org/alpha")));
}

TEST_F(LocalModelsPage, ADownloadShowsItsProgressAndEndsDownloaded)
{
    host.available = true;
    catalogue = OrderedJson::array({compatible("org/alpha", "Alpha")});
    auto page = open();
    const QString spec = u8("org/alpha");
    page->downloadModel(spec);
    // The host holds the request back until the test answers it, which keeps the download running
    // while its progress is checked.
    ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
    EXPECT_EQ(action(*page, spec), u8("progress"));
    // A second request for a model already being downloaded must not reach the host: its list of
    // calls still shows one.
    page->downloadModel(spec);
    processEvents();
    EXPECT_EQ(host.calls.count(u8("downloadModel:") + spec), 1);

    // Below one per cent the ring spins without a fraction.
    struct Report {
        double sent;
        double ring;
    };
    // A ring value of -1 stands for spinning without a fraction. A report of 0.005 is still below
    // 0.01 and gives -1, while 0.5 is passed on as it is.
    for (const Report &r : std::vector<Report>{{0.0, -1}, {0.005, -1}, {0.5, 0.5}}) {
        host.progress(spec, r.sent);
        ASSERT_TRUE(runUntil([&] { return role(*page, spec, LocalModelsListModel::ProgressRole).toDouble() == r.ring; }))
            << r.sent << " shows " << role(*page, spec, LocalModelsListModel::ProgressRole).toDouble();
    }
    host.answerDownload(channels::MethodReply::success());
    ASSERT_TRUE(runUntil([&] { return action(*page, spec) == u8("delete"); }));
    EXPECT_EQ(lastMessage(), u8("Model downloaded: org/alpha"));
    // The finished download must also be in the settings, where the next page will look for it.
    EXPECT_EQ(storedDownloads(), QStringList{spec});
}

TEST_F(LocalModelsPage, ADownloadFailureOpensItsDialog)
{
    host.available = true;
    catalogue = OrderedJson::array({compatible("org/alpha", "Alpha")});
    struct Case {
        const char *hostMessage;
        const char *title;
        const char *body;
    };
    const Case cases[] = {
        // The client reports it as "Exception: boom"; the dialog leaves the prefix out.
        {"boom", "Download failed", "boom"},
        {"No space left on device", "Storage Full",
         "Could not download \"org/alpha\" because your device is out of storage space. Free up some space and try "
         "again."},
    };
    // Each case opens its own page. The failed download before it left nothing stored and its
    // request has been answered, so the wait for one held request starts from none.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hostMessage);
        auto page = open();
        QSignalSpy failed(page.get(), &LocalLlmModelsState::downloadFailed);
        page->downloadModel(u8("org/alpha"));
        ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
        // Both cases use the same error code, so the message text alone decides between the
        // general title and the one for a full disk.
        host.answerDownload(channels::MethodReply::error(u8("LOCAL_LLM_ERROR"), u8(c.hostMessage)));
        ASSERT_TRUE(runUntil([&] { return failed.count() == 1; }));
        // The signal carries the title first and the text second.
        EXPECT_EQ(failed[0][0].toString(), u8(c.title));
        EXPECT_EQ(failed[0][1].toString(), u8(c.body));
        // The row may settle after the signal, so its return to "download" is waited for.
        EXPECT_TRUE(runUntil([&] { return action(*page, u8("org/alpha")) == u8("download"); }));
        EXPECT_TRUE(storedDownloads().isEmpty());
    }
}

TEST_F(LocalModelsPage, ADeletionIsToldAndAFailedOneKeepsTheModel)
{
    host.available = true;
    catalogue = OrderedJson::array({compatible("org/alpha", "Alpha")});
    host.storage = {{u8("org/alpha"), {true, true}}};
    storeDownloads(R"(["org/alpha"])");
    auto page = open();
    const QString spec = u8("org/alpha");
    ASSERT_EQ(action(*page, spec), u8("delete"));

    host.deleteFailure = u8("Permission denied");
    page->removeModel(spec);
    // The row changes within the call itself, before the host can answer, so these three checks
    // run without the event loop. A deletion shares the "progress" action with a download; the
    // deleting role tells them apart, and its ring spins without a fraction.
    EXPECT_TRUE(role(*page, spec, LocalModelsListModel::DeletingRole).toBool());
    EXPECT_EQ(action(*page, spec), u8("progress"));
    EXPECT_EQ(role(*page, spec, LocalModelsListModel::ProgressRole).toDouble(), -1.0);
    ASSERT_TRUE(runUntil([&] { return action(*page, spec) == u8("delete"); }));
    // The failure's full text, prefix and all.
    EXPECT_EQ(lastMessage(), u8("Delete failed: Exception: Permission denied"));
    // The second argument marks the message as an error.
    EXPECT_TRUE(messages->last().at(1).toBool());
    EXPECT_FALSE(role(*page, spec, LocalModelsListModel::DeletingRole).toBool());
    // A refused deletion must leave the spec in the settings as well, since the host still holds
    // the model.
    EXPECT_EQ(storedDownloads(), QStringList{spec});

    // The same page tries again, which shows that the failure did not leave the row stuck.
    host.deleteFailure.clear();
    page->removeModel(spec);
    ASSERT_TRUE(runUntil([&] { return action(*page, spec) == u8("download"); }));
    EXPECT_EQ(lastMessage(), u8("Model deleted: org/alpha"));
    EXPECT_TRUE(storedDownloads().isEmpty());
}

} // namespace
