// The model selection sheet's and button's state over a registry with a real settings file and
// the real local-model channel client: tabs, sorts, filters, search, favourites, the selection
// and its restoration after a restart, and the on-device rows.

#include "screens/models/models_test_support.h"

#include "providers/model_resolution.h"
#include "screens/models/model_selection_sheet_state.h"
#include "screens/models/model_selector_button_state.h"
#include "app/startup/app_startup.h"
#include "services/platform/local_llm_model_catalog_service.h"

#include <QCoro/QCoroTimer>
#include <QFontMetricsF>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

QStringList idsOf(const ModelListModel *model) { return model->ids(); }

// Finds the row by id at each call, so a check still holds after a sort or filter has moved the
// row. An id that is not shown gives an invalid QVariant, which reads as an empty string, 0 or
// false instead of failing.
QVariant role(const ModelListModel *model, const QString &id, int role)
{
    const int row = static_cast<int>(model->ids().indexOf(id));
    return row < 0 ? QVariant() : model->data(model->index(row), role);
}

// Tests share one path: a container over the fixture's settings, a sheet opened on it, and the
// fake host answering behind the real channel client. Signals and settings then arrive through the
// event loop, which is why so many checks wait with runUntil.
class ModelSelectionState : public ModelsFixture {
protected:
    // Returns the sheet once its on-device rows have settled. The caller keeps the container when
    // it wants to read providers afterwards.
    std::unique_ptr<ModelSelectionSheetState> open(std::shared_ptr<registry::Container> c)
    {
        // Flattens the catalogue in its own order. The value is read without waiting, so the
        // container must already have its models.
        std::vector<Endpoint> endpoints;
        for (const ModelEntry &entry : c->read(modelsAssetProvider).value())
            endpoints.insert(endpoints.end(), entry.endpoints().begin(), entry.endpoints().end());
        const LocalModelHost host = LocalModelHost::channel(c->read(localLLMHostClientProvider));
        auto sheet = std::make_unique<ModelSelectionSheetState>(c, endpoints, host);
        // The on-device load has asked the host and corrected the stored list.
        QSignalSpy loaded(sheet->localModels(), &LocalModelRows::allChanged);
        // The spy counts from the moment it is attached, after the constructor, so the load has to
        // report later from the event loop. The ten seconds are a limit, not a delay; on a timeout
        // the check fails but the sheet is still returned.
        EXPECT_TRUE(runUntil([&] { return loaded.count() > 0; }, 10s));
        return sheet;
    }
    // Reads a JSON array of strings straight from the settings, past the providers. A missing key
    // and an empty array both come back as an empty list.
    QStringList stored(const QString &key)
    {
        const std::optional<QString> text = storedPreference(key);
        QStringList out;
        if (text) {
            for (const auto &v : OrderedJson::parse(text->toStdString()))
                out << QString::fromStdString(v.get<std::string>());
        }
        return out;
    }

    // Fresh for each test, with the runtime unavailable until a test sets it otherwise. Within one
    // test it keeps its calls and storage between loop rounds.
    FakeModelHost host;
};

// Walks one sheet through its controls and checks both catalogue lists after each change, so a
// control that touches the wrong list shows up.
TEST_F(ModelSelectionState, TabsFollowSortFiltersAndSearch)
{
    auto c = makeContainer();
    auto sheet = open(c);
    // Every opening starts from popularity, all providers, no code models, no search, Favorites.
    EXPECT_EQ(sheet->sortKey(), u8("popularity"));
    EXPECT_EQ(sheet->currentTab(), 0);
    EXPECT_FALSE(sheet->filtersEnabled());
    // Paid models only, under the default popularity sort, with the code model "openai/codex"
    // still hidden.
    EXPECT_EQ(idsOf(sheet->advanced()), (QStringList{"anthropic/claude", "openai/gpt-4o", "openai/o3-mini",
                                                     "anthropic/haiku", "openrouter/claude", "openrouter/mystery"}));
    // Free models: the on-device one last under popularity despite its count; code hidden.
    EXPECT_EQ(idsOf(sheet->basic()), (QStringList{"groq/llama", "local/qwen"}));
    // Providers by display name; the filter menu starts with "All".
    EXPECT_EQ(sheet->providers(), (QStringList{"anthropic", "groq", "local_llm", "openai", "openrouter"}));
    // The extra "All" entry shifts the options by one against providers(): local_llm is at 2 there
    // and at 3 here.
    EXPECT_EQ(sheet->providerOptions().value(0).toMap().value(u8("label")).toString(), u8("All"));
    EXPECT_EQ(sheet->providerOptions().value(3).toMap().value(u8("label")).toString(), u8("On-device"));
    // Rows name the provider the entry came from.
    EXPECT_EQ(role(sheet->advanced(), u8("openrouter/claude"), ModelListModel::ProviderLabelRole).toString(), u8("Anthropic"));
    // The row texts follow the list formats: 3.4 billion tokens with one decimal, costs with two.
    EXPECT_EQ(role(sheet->advanced(), u8("openai/gpt-4o"), ModelListModel::TokensTextRole).toString(), u8("3.4 B"));
    EXPECT_EQ(role(sheet->advanced(), u8("openai/gpt-4o"), ModelListModel::InputCostTextRole).toString(), u8("$2.50"));
    EXPECT_EQ(role(sheet->advanced(), u8("openai/gpt-4o"), ModelListModel::OutputCostTextRole).toString(), u8("$10.00"));
    // Free models show no prices.
    EXPECT_EQ(role(sheet->basic(), u8("groq/llama"), ModelListModel::OutputCostTextRole).toString(), QString());

    // A change to the sheet and the ids both lists must show right after it.
    struct Step {
        const char *what;
        std::function<void()> apply;
        QStringList advanced;
        QStringList basic;
    };
    // Steps build on each other: the "highest" sort set second stays in force to the end, and code
    // models stay shown once switched on. Reordering the steps changes the expected lists.
    const std::vector<Step> steps{
        {"name", [&] { sheet->setSortKey(u8("name")); },
         {"anthropic/haiku", "anthropic/claude", "openrouter/claude", "openai/gpt-4o", "openrouter/mystery", "openai/o3-mini"},
         {"groq/llama", "local/qwen"}},
        // Free models are never sorted by price.
        {"highest", [&] { sheet->setSortKey(u8("highest")); },
         {"openrouter/claude", "anthropic/claude", "openai/gpt-4o", "openai/o3-mini", "anthropic/haiku", "openrouter/mystery"},
         {"groq/llama", "local/qwen"}},
        {"code models join both lists", [&] { sheet->setShowCodeModels(true); },
         {"openrouter/claude", "anthropic/claude", "openai/gpt-4o", "openai/codex", "openai/o3-mini", "anthropic/haiku",
          "openrouter/mystery"},
         {"groq/gemma", "groq/llama", "local/qwen"}},
        {"provider", [&] { sheet->setProviderFilter(u8("openai")); }, {"openai/gpt-4o", "openai/codex", "openai/o3-mini"}, {}},
        // "Codex" has it only in its model id.
        {"search", [&] { sheet->setSearchQuery(u8("  MINI ")); }, {"openai/codex", "openai/o3-mini"}, {}},
        {"search with all providers", [&] { sheet->setProviderFilter(u8("all")); }, {"openai/codex", "openai/o3-mini"}, {}},
        {"search clears", [&] { sheet->setSearchQuery(u8("")); },
         {"openrouter/claude", "anthropic/claude", "openai/gpt-4o", "openai/codex", "openai/o3-mini", "anthropic/haiku",
          "openrouter/mystery"},
         {"groq/gemma", "groq/llama", "local/qwen"}},
    };
    // No wait between applying and checking: sort, filter and search take effect before the setter
    // returns.
    for (const Step &s : steps) {
        s.apply();
        EXPECT_EQ(idsOf(sheet->advanced()), s.advanced) << s.what;
        EXPECT_EQ(idsOf(sheet->basic()), s.basic) << s.what;
    }

    // A provider without models counts as all; the choice itself is kept.
    sheet->setProviderFilter(u8("xai"));
    // The chosen and the effective provider are kept apart, so the lists don't go blank over a
    // provider that has no models while the choice is still remembered.
    EXPECT_EQ(sheet->providerFilter(), u8("xai"));
    EXPECT_EQ(sheet->effectiveProviderFilter(), u8("all"));
    // The six paid models from the start plus the code model, which is still switched on.
    EXPECT_EQ(sheet->advanced()->count(), 7);

    // The filters work on the Advanced and Basic tabs only.
    sheet->setCurrentTab(1);
    // Tab 1 enables the filters and tab 0, Favorites, disables them again. The filter values
    // themselves are not reset by this.
    EXPECT_TRUE(sheet->filtersEnabled());
    sheet->setCurrentTab(0);
    EXPECT_FALSE(sheet->filtersEnabled());
}

// Compares a sheet with prices to one opened after they were switched off, over the same
// container.
TEST_F(ModelSelectionState, PricesHiddenLeaveNoPriceSortsOrPrices)
{
    auto c = makeContainer();
    // Pulls the sort keys out of the option maps, leaving the translated labels aside.
    const auto values = [](const QVariantList &options) {
        QStringList out;
        for (const QVariant &o : options)
            out << o.toMap().value(u8("value")).toString();
        return out;
    };
    {
        // The inner scope closes this sheet before the setting changes, so the second one starts
        // with prices hidden.
        auto sheet = open(c);
        EXPECT_EQ(values(sheet->sortOptions()), (QStringList{"name", "popularity", "highest", "lowest", "newest"}));
        // The info text uses the longer price format, so the input cost reads $2.5 here and $2.50
        // in the row.
        EXPECT_EQ(sheet->modelInfo(u8("openai/gpt-4o")).value(u8("priceLines")).toStringList(),
                  (QStringList{"Input cost: $2.5", "Output cost: $10.0"}));
        // No input price: no input line; no output price reads 0.0.
        EXPECT_EQ(sheet->modelInfo(u8("openrouter/mystery")).value(u8("priceLines")).toStringList(),
                  (QStringList{"Output cost: $0.0"}));
        EXPECT_EQ(sheet->modelInfo(u8("openai/gpt-4o")).value(u8("description")).toString(), u8("Fast, capable, multimodal."));
        EXPECT_EQ(sheet->modelInfo(u8("openai/gpt-4o")).value(u8("closeText")).toString(), u8("Close"));
    }
    // Must come before the second open, which is meant to start from the changed setting.
    setCreditsDisplayDisabled(true);
    auto sheet = open(c);
    // Both price keys go, and the others keep their order.
    EXPECT_EQ(values(sheet->sortOptions()), (QStringList{"name", "popularity", "newest"}));
    EXPECT_EQ(role(sheet->advanced(), u8("openai/gpt-4o"), ModelListModel::InputCostTextRole).toString(), QString());
    // Token counts are not prices and stay visible.
    EXPECT_EQ(role(sheet->advanced(), u8("openai/gpt-4o"), ModelListModel::TokensTextRole).toString(), u8("3.4 B"));
    // The same model had two lines above, so the empty list comes from the setting and not from an
    // unknown id.
    EXPECT_TRUE(sheet->modelInfo(u8("openai/gpt-4o")).value(u8("priceLines")).toStringList().isEmpty());
}

// An empty Advanced tab has two causes: no paid model at all, or filters that hide them. The hint
// belongs to the first.
TEST_F(ModelSelectionState, EmptyAdvancedTabHintsAtProvidersOnlyWithoutPaidModels)
{
    std::vector<ModelEntry> freeOnly;
    for (const ModelEntry &e : testCatalogue()) {
        // The entry is judged by its first endpoint and then taken whole.
        if (e.endpoints().front().isFree())
            freeOnly.push_back(e);
    }
    {
        auto sheet = open(makeContainer(freeOnly));
        EXPECT_EQ(sheet->advanced()->count(), 0);
        EXPECT_TRUE(sheet->showConnectHint());
    }
    auto sheet = open(makeContainer());
    // The catalogue has paid models here and the search alone empties the list, so connecting a
    // provider would not help.
    sheet->setSearchQuery(u8("nothing like this"));
    EXPECT_EQ(sheet->advanced()->count(), 0);
    EXPECT_FALSE(sheet->showConnectHint());
}

// Favourites are one stored list of ids, and the tab shows the part of it that the catalogue and
// the search let through. Moves are given in shown rows but must be carried over to the full list.
TEST_F(ModelSelectionState, FavouritesKeepTheirOrderAcrossSearchAndCatalogueChanges)
{
    // A stored favourite whose model left the catalogue keeps its place.
    await(prefs->write(u8("favorite_models:user-1"), u8(R"(["anthropic/haiku","gone/model","openai/gpt-4o"])")));
    // Created after the write, so the favourites are loaded from the list just stored.
    auto c = makeContainer();
    auto sheet = open(c);
    // Favourites load asynchronously. Three ids are stored and two are known, so a count of 2
    // means the load is done and the missing model was left out.
    ASSERT_TRUE(runUntil([&] { return sheet->favorites()->count() == 2; }));
    EXPECT_EQ(idsOf(sheet->favorites()), (QStringList{"anthropic/haiku", "openai/gpt-4o"}));
    EXPECT_TRUE(role(sheet->advanced(), u8("anthropic/haiku"), ModelListModel::IsFavoriteRole).toBool());
    EXPECT_FALSE(role(sheet->advanced(), u8("anthropic/claude"), ModelListModel::IsFavoriteRole).toBool());

    // A star adds at the end; every tab's star follows.
    sheet->toggleFavorite(u8("groq/llama"));
    // With this star the full list is haiku, gone/model, gpt-4o, llama, o3-mini, the starting
    // point for the moves below.
    sheet->toggleFavorite(u8("openai/o3-mini"));
    EXPECT_EQ(idsOf(sheet->favorites()), (QStringList{"anthropic/haiku", "openai/gpt-4o", "groq/llama", "openai/o3-mini"}));
    EXPECT_TRUE(role(sheet->basic(), u8("groq/llama"), ModelListModel::IsFavoriteRole).toBool());

    // The search narrows the favourites too; no provider filter or sort applies to them.
    sheet->setProviderFilter(u8("groq"));
    sheet->setSortKey(u8("name"));
    sheet->setSearchQuery(u8("o"));
    // The query does not look at endpoint ids: "groq/llama" and "anthropic/haiku" both contain an
    // "o" and are still hidden.
    EXPECT_EQ(idsOf(sheet->favorites()), (QStringList{"openai/gpt-4o", "openai/o3-mini"}));
    // Dragging "o3 mini" before "GPT-4o" moves only it: the hidden favourites keep their places.
    sheet->moveFavorite(1, 0);
    EXPECT_EQ(idsOf(sheet->favorites()), (QStringList{"openai/o3-mini", "openai/gpt-4o"}));
    // The tab changes at once, while the settings are written later. The stored list is streamed
    // so that a timeout shows what was there.
    ASSERT_TRUE(runUntil([&] {
        return stored(u8("favorite_models:user-1"))
               == QStringList{"anthropic/haiku", "gone/model", "openai/o3-mini", "openai/gpt-4o", "groq/llama"};
    })) << stored(u8("favorite_models:user-1")).join(u8(",")).toStdString();
    // Dropped after the last shown row: the end of the whole list.
    sheet->moveFavorite(0, 2);
    EXPECT_EQ(idsOf(sheet->favorites()), (QStringList{"openai/gpt-4o", "openai/o3-mini"}));
    // o3-mini lands behind the hidden llama and not directly after gpt-4o, the last row shown.
    ASSERT_TRUE(runUntil([&] {
        return stored(u8("favorite_models:user-1"))
               == QStringList{"anthropic/haiku", "gone/model", "openai/gpt-4o", "groq/llama", "openai/o3-mini"};
    })) << stored(u8("favorite_models:user-1")).join(u8(",")).toStdString();

    sheet->setSearchQuery(u8("zzz"));
    // There are favourites but none match, which gets its own text.
    EXPECT_EQ(sheet->favorites()->count(), 0);
    EXPECT_EQ(sheet->favoritesEmptyText(), u8("No matching favorites"));

    // The model comes back to the catalogue: so does its favourite, in its place.
    std::vector<ModelEntry> withGone = testCatalogue();
    // Gives the missing id a model again, at the end of the catalogue, so its second place among
    // the favourites can come only from the stored list.
    withGone.push_back(ModelEntry({Endpoint(u8("gone/model"), u8("xai"), u8("Grok"), u8("grok"), {.outputCost = 5.0})}));
    // A new container over the same settings, opened without a search, so all five favourites can
    // show.
    auto back = open(makeContainer(withGone));
    ASSERT_TRUE(runUntil([&] { return back->favorites()->count() == 5; }));
    EXPECT_EQ(idsOf(back->favorites()),
              (QStringList{"anthropic/haiku", "gone/model", "openai/gpt-4o", "groq/llama", "openai/o3-mini"}));
}

// The empty text depends on whether there are favourites at all, not on whether a search is
// running.
TEST_F(ModelSelectionState, NoFavouritesSaysSo)
{
    auto sheet = open(makeContainer());
    EXPECT_EQ(sheet->favorites()->count(), 0);
    EXPECT_EQ(sheet->favoritesEmptyText(), u8("No favorite models"));
    // A search without any favourite is still "no favourites".
    sheet->setSearchQuery(u8("gpt"));
    EXPECT_EQ(sheet->favoritesEmptyText(), u8("No favorite models"));
}

// Follows a selection from the sheet to the selected id, the API config, the button and the
// settings, then builds new objects from disk to show that the stored id alone brings it back.
TEST_F(ModelSelectionState, SelectionIsPublishedStoredAndRestoredAfterRestart)
{
    auto c = makeContainer();
    // The old values differ from the chosen endpoint, so the later comparison shows which fields
    // are replaced, which are kept and which are cleared. The fifth field is filled for the last
    // reason.
    c->setState(apiConfigProvider, ApiConfig{u8("openai"), u8("https://proxy.example/v1"), u8("k-123"), u8("gpt-4o"), u8("x"), std::nullopt});
    ModelSelectorButtonState button(c, LocalModelHost::channel(c->read(localLLMHostClientProvider)));
    // Ready means the catalogue is there; no selection is needed for it.
    EXPECT_EQ(button.status(), u8("ready"));
    EXPECT_EQ(button.label(), u8("Select model"));
    EXPECT_FALSE(button.showIcon());

    // Created without a parent, so the unique_ptr owns the sheet and deletes it.
    std::unique_ptr<ModelSelectionSheetState> sheet(button.createSheet(nullptr));
    ASSERT_TRUE(sheet);
    QSignalSpy closed(sheet.get(), &ModelSelectionSheetState::closeRequested);
    // Set up before the selection, whose log line is checked below.
    LogCapture log;
    // The second argument says that the tap came from the Favorites tab and shows up in the log
    // line.
    await(sheet->select(u8("openrouter/claude"), true));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(log.contains(u8("[ModelSelector] Selected from favorites: id=openrouter/claude, model=anthropic/claude-sonnet, "
                                "provider=openrouter, originalProvider=anthropic")));
    EXPECT_EQ(c->read(selectedEndpointIdProvider), std::optional<QString>(u8("openrouter/claude")));
    const ApiConfig api = c->read(apiConfigProvider);
    // The config gets the model id "anthropic/claude-sonnet" and not the endpoint id
    // "openrouter/claude". The second and third fields survive the change of provider, and the
    // fifth is cleared.
    EXPECT_EQ(api, (ApiConfig{u8("openrouter"), u8("https://proxy.example/v1"), u8("k-123"), u8("anthropic/claude-sonnet"),
                              std::nullopt, std::nullopt}));
    // The button follows the container by itself: nobody told it about the selection. The name in
    // brackets is the serving provider, not the original one.
    EXPECT_EQ(button.label(), u8("Claude Sonnet (OpenRouter)"));
    EXPECT_EQ(button.providerId(), u8("openrouter"));
    EXPECT_TRUE(button.showIcon());
    // Read without a wait, so the id has to be stored by the time select has finished.
    EXPECT_EQ(storedPreference(u8("selected_endpoint_id")), std::optional<QString>(u8("openrouter/claude")));

    // Unknown ids select nothing.
    await(sheet->select(u8("nobody/home"), false));
    // The count stays at 1: an unknown id doesn't close the sheet either.
    EXPECT_EQ(closed.count(), 1);

    // A restart: a new settings store read from disk seeds a new registry.
    directories = await(DataDirectoryService::create(legacy));
    prefs = await(AppPreferencesStorage::create(legacy, directories));
    auto restarted = makeContainer();
    // Only the endpoint id is given a target, so the label below cannot owe anything to other
    // restored settings.
    startup::SeedTargets targets;
    // Captures the shared pointer by value, which keeps the container alive for as long as the
    // target exists.
    targets.setSelectedEndpointId = [restarted](QString v) {
        restarted->setState(selectedEndpointIdProvider, std::optional<QString>(v));
    };
    await(startup::seedFromPreferences(prefs, targets, nullptr));
    ModelSelectorButtonState after(restarted, LocalModelHost::channel(restarted->read(localLLMHostClientProvider)));
    EXPECT_EQ(after.label(), u8("Claude Sonnet (OpenRouter)"));

    // A selection the catalogue no longer has shows "Select model" without an icon.
    restarted->setState(selectedEndpointIdProvider, std::optional<QString>(u8("retired/model")));
    // The same button object updates again, this time because its id finds no endpoint.
    EXPECT_EQ(after.label(), u8("Select model"));
    EXPECT_FALSE(after.showIcon());
}

// While there is no catalogue the button must say why and refuse to open. The Japanese case shows
// that the loading text is translated.
TEST_F(ModelSelectionState, ButtonWhileTheCatalogueLoadsOrFails)
{
    struct Case {
        const char *language;
        bool fail;
        const char *status;
        const char *label;
    };
    for (const Case &k : std::vector<Case>{{"en", false, "loading", "Loading..."},
                                           {"en", true, "failed", "No model selected"},
                                           {"ja", false, "loading", "読み込み中…"}}) {
        auto o = overrides({}, u8(k.language));
        // Held by a shared pointer and captured by value, so the test and the waiting coroutine
        // see the same flag whichever of them ends first.
        auto gate = std::make_shared<bool>(false);
        const bool fail = k.fail;
        o.push_back(modelsAssetProvider.overrideWith([gate, fail](registry::Ref &) -> QCoro::Task<std::vector<ModelEntry>> {
            // Thrown inside a coroutine, the exception is stored in the task instead of reaching
            // the caller, so the provider sees a load that failed.
            if (fail)
                throw FormatException(u8("broken catalogue"));
            // Sleeps through the event loop. A blocking wait would stop the very loop that
            // runUntil needs to see the status.
            while (!*gate)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return testCatalogue();
        }));
        auto c = std::make_shared<registry::Container>(o);
        ModelSelectorButtonState button(c, LocalModelHost::channel(c->read(localLLMHostClientProvider)));
        // Waits because the failure may reach the button after its construction. The assertion
        // stops here, since the later checks mean nothing in another state.
        ASSERT_TRUE(runUntil([&] { return button.status() == u8(k.status); })) << button.status().toStdString();
        EXPECT_EQ(button.label(), u8(k.label));
        EXPECT_FALSE(button.canOpen());
        // The caller gets a null pointer and no sheet, so the result has to be checked before use.
        EXPECT_EQ(button.createSheet(nullptr), nullptr);
        *gate = true;
        // Opening the gate ends the load, and the existing button becomes usable without being
        // built again. In the failing case there is no load left to finish.
        if (!k.fail) {
            EXPECT_TRUE(runUntil([&] { return button.canOpen(); }));
        }
    }
}

// fitLabel keeps two pixels of the width free, and the checks sit on both sides of that limit.
TEST_F(ModelSelectionState, LabelFitsWholeOrLosesItsStart)
{
    // The button's label style.
    QFont font;
    font.setPixelSize(14);
    const QString name = u8("Claude Sonnet (OpenRouter)");
    // Measured instead of written down, because text widths depend on the fonts installed where
    // the test runs.
    const double full = QFontMetricsF(font).horizontalAdvance(name);
    // Width exactly the name plus 2: whole and centred.
    QVariantMap fit = ModelSelectorButtonState::fitLabel(name, font, full + 2);
    EXPECT_EQ(fit.value(u8("text")).toString(), name);
    EXPECT_FALSE(fit.value(u8("alignRight")).toBool());
    // One pixel less: shortened from the left and aligned right.
    fit = ModelSelectorButtonState::fitLabel(name, font, full + 1);
    const QString shortened = fit.value(u8("text")).toString();
    EXPECT_TRUE(shortened.startsWith(QChar(0x2026))) << shortened.toStdString();
    // mid(1) drops the ellipsis; what remains must be an unchanged tail of the name.
    EXPECT_TRUE(name.endsWith(shortened.mid(1)));
    // The shortened text has to respect the two free pixels too: full + 1 - 2 is full - 1.
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shortened), full - 1);
    EXPECT_TRUE(fit.value(u8("alignRight")).toBool());
    // No room, or less than the ellipsis: nothing.
    EXPECT_EQ(ModelSelectorButtonState::fitLabel(name, font, 0).value(u8("text")).toString(), QString());
    // Three pixels leave one for the text, less than the ellipsis needs at this size.
    EXPECT_EQ(ModelSelectorButtonState::fitLabel(name, font, 3).value(u8("text")).toString(), QString());
}

// The default host has no runtime. The row must still be listed, but with an error text, dimmed,
// and without a working action.
TEST_F(ModelSelectionState, OnDeviceRowsOnThisPlatformCannotBeUsed)
{
    // The stored list says the model is downloaded, but the host finds nothing on disk.
    await(prefs->write(u8(LocalLLMModelCatalogService::kDownloadedModelsKey), u8(R"(["mlx-community/Qwen3-0.6B-4bit"])")));
    // Comes after the write, so the sheet starts from a stored list that is wrong.
    auto c = makeContainer();
    auto sheet = open(c);
    const QString id = u8("local/qwen");
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalStatusRole).toString(),
              u8("Local runtime is currently unavailable. Downloads are disabled."));
    EXPECT_TRUE(role(sheet->basic(), id, ModelListModel::LocalStatusIsErrorRole).toBool());
    // The action is a key for the view, separate from the tooltip the user reads.
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalActionRole).toString(), u8("unavailable"));
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalActionTooltipRole).toString(),
              u8("Runtime unavailable on this platform"));
    EXPECT_TRUE(role(sheet->basic(), id, ModelListModel::DimmedRole).toBool());
    EXPECT_FALSE(role(sheet->basic(), u8("groq/llama"), ModelListModel::IsLocalRole).toBool());
    // The correction is written in the background, so it is waited for.
    ASSERT_TRUE(runUntil([&] { return stored(u8("local_llm_downloaded_models")).isEmpty(); }));

    // Neither a tap nor the download button does anything.
    QSignalSpy closed(sheet.get(), &ModelSelectionSheetState::closeRequested);
    // Awaited, so a selection that did go through would show in the checks below.
    await(sheet->select(id, false));
    sheet->downloadLocalModel(id);
    // Gives a queued call the chance to reach the host; without it the check that no download was
    // asked for could pass too early.
    processEvents();
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(c->read(selectedEndpointIdProvider), std::nullopt);
    // The fake records calls as method name, colon and spec.
    EXPECT_FALSE(host.calls.contains(u8("downloadModel:") + u8(kLocalSpec)));
}

// Each case sets what the settings claim against what the host finds, and the host wins in both
// directions.
TEST_F(ModelSelectionState, TheHostsStorageCorrectsTheStoredList)
{
    struct Case {
        const char *name;
        const char *stored;
        // The first value says that files are there, the second that they can be used.
        std::pair<bool, bool> onDisk;
        bool downloaded;
        QStringList storedAfter;
        bool hostDeletes;
    };
    // Files that exist but cannot be used are deleted on the host as well as struck from the list.
    // When nothing is on disk the list alone is changed, so the last case loses both specs, one
    // for having no endpoint and one for having no files.
    const std::vector<Case> cases{
        {"stored but broken on disk", R"(["mlx-community/Qwen3-0.6B-4bit"])", {true, false}, false, {}, true},
        {"usable but not stored", "[]", {true, true}, true, {"mlx-community/Qwen3-0.6B-4bit"}, false},
        {"stored and usable", R"(["mlx-community/Qwen3-0.6B-4bit"])", {true, true}, true, {"mlx-community/Qwen3-0.6B-4bit"}, false},
        // A stored spec that no endpoint carries any more is dropped.
        {"stale spec", R"(["old/model","mlx-community/Qwen3-0.6B-4bit"])", {false, false}, false, {}, false},
    };
    for (const Case &k : cases) {
        // The host is shared by all rounds: a deletion recorded in the first would otherwise still
        // be found in the later ones.
        host.calls.clear();
        host.available = true;
        host.storage = {{u8(kLocalSpec), k.onDisk}};
        await(prefs->write(u8("local_llm_downloaded_models"), u8(k.stored)));
        // A new container for each case, made after the settings and the storage are in place, so
        // no state carries over.
        auto sheet = open(makeContainer());
        const QString id = u8("local/qwen");
        EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalActionRole).toString(),
                  k.downloaded ? u8("delete") : u8("download"))
            << k.name;
        EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalStatusRole).toString(),
                  k.downloaded ? u8("Downloaded locally") : u8("Download to use locally"))
            << k.name;
        EXPECT_FALSE(role(sheet->basic(), id, ModelListModel::LocalStatusIsErrorRole).toBool()) << k.name;
        // The row is right as soon as open returns, but the settings may follow later.
        EXPECT_TRUE(runUntil([&] { return stored(u8("local_llm_downloaded_models")) == k.storedAfter; })) << k.name;
        EXPECT_EQ(host.calls.contains(u8("deleteModel:") + u8(kLocalSpec)), k.hostDeletes) << k.name;
    }
}

// The fake holds the download until it is told to answer, so the states in between can be checked
// one by one.
TEST_F(ModelSelectionState, DownloadShowsProgressAndMakesTheModelSelectable)
{
    host.available = true;
    auto c = makeContainer();
    auto sheet = open(c);
    const QString id = u8("local/qwen");
    const QString spec = u8(kLocalSpec);
    sheet->downloadLocalModel(id);
    // A held request proves that the call has gone all the way through the channel; progress sent
    // before that would have no download to belong to.
    ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalActionRole).toString(), u8("progress"));
    // A second tap while it runs starts nothing.
    sheet->downloadLocalModel(id);
    // Lets a second request arrive if there is one, so the count below means something.
    processEvents();
    EXPECT_EQ(host.calls.count(u8("downloadModel:") + spec), 1);

    // What the host sends and what the row shows; -1 stands for a ring without a fraction.
    struct Report {
        double sent;
        double ring;
    };
    // Below 0.01 the ring has no fraction, from there on it shows the value as sent, and anything
    // above 1 is cut to 1.0. The values that pass are not recalculated, so an exact comparison
    // works.
    for (const Report &r : std::vector<Report>{{0.0, -1}, {0.005, -1}, {0.01, 0.01}, {0.5, 0.5}, {1.7, 1.0}}) {
        host.progress(spec, r.sent);
        ASSERT_TRUE(runUntil([&] { return role(sheet->basic(), id, ModelListModel::ProgressRole).toDouble() == r.ring; }))
            << r.sent << " shows " << role(sheet->basic(), id, ModelListModel::ProgressRole).toDouble();
    }
    host.answerDownload(channels::MethodReply::success());
    // "delete" replaces "progress" when the reply has been handled.
    ASSERT_TRUE(runUntil([&] { return role(sheet->basic(), id, ModelListModel::LocalActionRole).toString() == u8("delete"); }));
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalStatusRole).toString(), u8("Downloaded locally"));
    EXPECT_FALSE(role(sheet->basic(), id, ModelListModel::DimmedRole).toBool());
    // Read without a wait: when the row offers deletion, the spec is already stored.
    EXPECT_EQ(stored(u8("local_llm_downloaded_models")), QStringList{spec});

    // The same call does nothing for a row that cannot be used, so this shows that the download is
    // what opened it.
    await(sheet->select(id, false));
    EXPECT_EQ(c->read(selectedEndpointIdProvider), std::optional<QString>(id));
    // An on-device choice goes into the API config like any other endpoint.
    EXPECT_EQ(c->read(apiConfigProvider).provider, u8("local_llm"));
}

// Both failures arrive with the same error code, so the message text alone decides which title and
// body are shown.
TEST_F(ModelSelectionState, DownloadFailuresAreShownWithTheirOwnText)
{
    host.available = true;
    struct Case {
        const char *hostMessage;
        const char *title;
        const char *body;
    };
    // The first message is in capitals on purpose, as the storage wording is matched without case.
    // Its body names the spec and drops the host's words, while the other message is passed on
    // unchanged.
    for (const Case &k : std::vector<Case>{
             {"Write failed: NO SPACE LEFT on device", "Storage Full",
              "Could not download \"mlx-community/Qwen3-0.6B-4bit\" because your device is out of storage space. Free up "
              "some space and try again."},
             {"The model repository was not found.", "Download failed", "The model repository was not found."},
         }) {
        // A new container and sheet for each failure, so the signal count starts from 0.
        auto sheet = open(makeContainer());
        QSignalSpy failed(sheet.get(), &ModelSelectionSheetState::downloadFailed);
        sheet->downloadLocalModel(u8("local/qwen"));
        // Again 1 in the second round, because answering the first download took it off the held
        // list.
        ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
        host.answerDownload(channels::MethodReply::error(u8("LOCAL_LLM_ERROR"), u8(k.hostMessage)));
        ASSERT_TRUE(runUntil([&] { return failed.count() == 1; }));
        // The signal carries the title first and the body second, ready to show.
        EXPECT_EQ(failed[0][0].toString(), u8(k.title));
        EXPECT_EQ(failed[0][1].toString(), u8(k.body));
        // The row offers the download again, so the user can retry.
        EXPECT_TRUE(runUntil([&] {
            return role(sheet->basic(), u8("local/qwen"), ModelListModel::LocalActionRole).toString() == u8("download");
        }));
        // A failed download leaves no trace in the settings.
        EXPECT_TRUE(stored(u8("local_llm_downloaded_models")).isEmpty());
    }
}

// The work after the host's reply must not depend on the sheet that started it.
TEST_F(ModelSelectionState, ADownloadOutlivesItsSheet)
{
    host.available = true;
    {
        // The test keeps no container of its own, so after the closing brace the running download
        // has to hold on to what it needs for storing the result.
        auto sheet = open(makeContainer());
        sheet->downloadLocalModel(u8("local/qwen"));
        // Closing earlier could end the sheet before the request was sent, which would be a
        // different case.
        ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
        host.progress(u8(kLocalSpec), 0.3);
    }
    // The sheet is closed; the host finishes and the list is still updated.
    host.storage = {{u8(kLocalSpec), {true, true}}};
    host.answerDownload(channels::MethodReply::success());
    // With no sheet left to ask, the settings are where the result can be seen.
    ASSERT_TRUE(runUntil([&] { return stored(u8("local_llm_downloaded_models")) == QStringList{u8(kLocalSpec)}; }));
    auto reopened = open(makeContainer());
    EXPECT_EQ(role(reopened->basic(), u8("local/qwen"), ModelListModel::LocalStatusRole).toString(), u8("Downloaded locally"));
}

// Asking and deleting are two calls, and the view stands between them.
TEST_F(ModelSelectionState, DeletingAsksFirstAndFailuresKeepTheModel)
{
    host.available = true;
    // Usable on disk as well as stored, so the sheet opens with the model downloaded and doesn't
    // correct the list first.
    host.storage = {{u8(kLocalSpec), {true, true}}};
    await(prefs->write(u8("local_llm_downloaded_models"), u8(R"(["mlx-community/Qwen3-0.6B-4bit"])")));
    auto sheet = open(makeContainer());
    const QString id = u8("local/qwen");
    QSignalSpy asked(sheet.get(), &ModelSelectionSheetState::deleteConfirmationRequested);
    // Emits the question before it returns, so the count is checked without a wait.
    sheet->requestDeleteLocalModel(id);
    ASSERT_EQ(asked.count(), 1);
    // Arguments 1 and 2 are the title and the question of the dialog.
    EXPECT_EQ(asked[0][1].toString(), u8("Delete Model"));
    EXPECT_EQ(asked[0][2].toString(), u8("Are you sure you want to delete this local model?"));
    // Asking deletes nothing (the view calls deleteLocalModel only on Delete).
    processEvents();
    EXPECT_FALSE(host.calls.contains(u8("deleteModel:") + u8(kLocalSpec)));

    // A failing deletion: a log line, and the model stays downloaded.
    host.deleteFailure = u8("Permission denied");
    LogCapture log;
    sheet->deleteLocalModel(id);
    // Checked right after the call and before the event loop runs, so the row has to change at
    // once and not when the host replies.
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalStatusRole).toString(), u8("Deleting..."));
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalActionRole).toString(), u8("progress"));
    // A deletion reports no fraction, so the ring has none.
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::ProgressRole).toDouble(), -1.0);
    // The row was just seen at "progress", so "delete" means that the attempt has ended and may be
    // repeated.
    ASSERT_TRUE(runUntil([&] { return role(sheet->basic(), id, ModelListModel::LocalActionRole).toString() == u8("delete"); }));
    EXPECT_TRUE(log.contains(u8("[ModelSelector] Local model delete failed: ")));
    // The spec leaves the settings only after the host has succeeded; removed earlier, it would be
    // lost here while the files remain.
    EXPECT_EQ(stored(u8("local_llm_downloaded_models")), QStringList{u8(kLocalSpec)});

    host.deleteFailure.clear();
    // The second try uses the same sheet, which shows that the failure left no lock on the row.
    sheet->deleteLocalModel(id);
    ASSERT_TRUE(runUntil([&] { return role(sheet->basic(), id, ModelListModel::LocalActionRole).toString() == u8("download"); }));
    EXPECT_EQ(role(sheet->basic(), id, ModelListModel::LocalStatusRole).toString(), u8("Download to use locally"));
    // As with a download, the settings are already up to date when the row changes.
    EXPECT_TRUE(stored(u8("local_llm_downloaded_models")).isEmpty());
}

} // namespace
