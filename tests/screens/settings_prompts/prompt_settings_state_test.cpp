// The prompt presets page over the real settings file: what the first opening shows, how
// selecting, adding, editing and deleting change the list and what is stored (the exact JSON
// the request context reads back), and an unreadable stored list kept aside before anything
// replaces it.

#include "screens/settings/settings_test_support.h"

#include "i18n/tr.h"
#include "screens/settings_prompts/prompt_settings_state.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The starting value of the page's clock. The first preset added in a case takes its id from it,
// giving custom_1700000000123.
constexpr qint64 kNow = 1700000000123;

const QString kChatList = QStringLiteral("chat_custom_prompts");
const QString kChatId = QStringLiteral("chat_prompt_preset_id");

// Builds a preset exactly as the page stores it. Results are compared as text, so the order of the
// keys and the absence of spaces count. Nothing is escaped: a quote or backslash in an argument
// would give broken JSON.
QString presetJson(const char *id, const char *name, const char *prompt)
{
    return QStringLiteral(R"({"id":"%1","name":"%2","prompt":"%3","isDefault":false,"isCustom":true})")
        .arg(QLatin1String(id), QString::fromUtf8(name), QString::fromUtf8(prompt));
}

// Joins presets without spaces, as in the stored form; no presets give "[]", which is not the same
// as an absent key.
QString list(const QStringList &presets)
{
    return QLatin1Char('[') + presets.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Opens the page over the preferences of the base fixture and reads the outcome from both sides:
// the cards through the model, and the stored values once the page has finished writing. The clock
// is a counter owned by the fixture, which makes the ids of new presets predictable.
class PromptSettings : public SettingsScreenTest {
protected:
    PromptSettingsState &openPage(bool isVoice = false)
    {
        // Each reading of the clock moves it on by one, so two presets added on one page would not
        // get the same time. A test that expects kNow in an id therefore relies on the first
        // reading and has to reset the counter between pages.
        page = std::make_unique<PromptSettingsState>(std::static_pointer_cast<KeyValueStorage>(preferences), isVoice,
                                                     QStringLiteral("en"), [this] { return now++; });
        awaitStore(page->load());
        EXPECT_TRUE(page->isLoaded());
        return *page;
    }
    // The ids of the cards, the selected ones marked with a star.
    QStringList cards() const
    {
        QStringList out;
        PromptPresetsModel *model = page->presets();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex i = model->index(row);
            // Goes through the model's roles, as a view would. The star is set row by row, so two
            // presets sharing the selected id are both marked.
            out << model->data(i, PromptPresetsModel::PresetIdRole).toString()
                       + (model->data(i, PromptPresetsModel::SelectedRole).toBool() ? QStringLiteral("*") : QString());
        }
        return out;
    }
public:
    // The row of the nth card with this id.
    int rowOf(const QString &id, int nth = 0) const
    {
        const QList<ChatPromptPreset> &presets = page->presets()->presets();
        for (int row = 0; row < presets.size(); ++row) {
            // nth is lowered only on a row whose id matches, because && stops at a mismatch. With
            // custom_5 in rows 3 and 4 and nth 1, row 3 sees 1 and lowers it to 0, and row 4 then
            // sees 0 and is returned.
            if (presets[row].id == id && nth-- == 0)
                return row;
        }
        // Reached when the id occurs nth times or fewer.
        return -1;
    }
protected:
    std::optional<QString> storedAfterPage(const QString &key)
    {
        // The page writes in the background; reading before it has settled could return the value
        // from before the change.
        awaitStore(page->settle());
        return stored(key);
    }
    // The settings file as it stands, key by key.
    QVariantMap settingsFile()
    {
        // Pending writes have to reach the disk first, since the file is read directly and not
        // through the preferences.
        settleWrites();
        QFile file(AppPreferencesStorage::settingsFilePathForDataDirectory(dataDirectory));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    }
    void TearDown() override
    {
        // The page goes before the base class tears down the preferences it shares.
        page.reset();
        SettingsScreenTest::TearDown();
    }

    std::unique_ptr<PromptSettingsState> page;
    // Captured through the fixture by the page's clock, so setting it takes effect on an open page
    // as well.
    qint64 now = kNow;
};

// Stored values, what the user does, and what the page shows and the file holds afterwards.
struct PresetCase {
    const char *name;
    bool isVoice;
    // No value means the key is deleted before the page opens, as on a first start.
    std::optional<QString> storedId;
    std::optional<QString> storedList;
    // Left empty where opening the page is the whole case.
    std::function<void(PromptSettings &, PromptSettingsState &)> act;
    QStringList cards;
    // Kept apart from the stars in the cards, because the two can differ: the unknown id custom_9
    // is still reported as selected while no card is marked.
    std::optional<QString> selected;
    // No value means the key must be absent afterwards. This is how a case shows that opening the
    // page, or a refused action, stores no selection.
    std::optional<QString> idAfter;
    std::optional<QString> listAfter;
};

TEST_F(PromptSettings, SelectingAddingEditingAndDeleting)
{
    using F = PromptSettings;
    using P = PromptSettingsState;
    const QString a = presetJson("custom_1", "Alpha", "Be alpha.");
    const QString b = presetJson("custom_2", "Beta", "Be beta.");
    // Two presets sharing one id, told apart by name, for the cases about duplicated ids.
    const QString dupFirst = presetJson("custom_5", "One", "First.");
    const QString dupSecond = presetJson("custom_5", "Two", "Second.");
    const QStringList chatBuiltIns{"basic", "helpful_assistant", "creative_writer"};
    // Opens the editor on the nth preset with this id and saves it. A failed ASSERT leaves only
    // this lambda, so the checks after the action still run.
    const auto edit = [](F &f, P &p, const QString &id, int nth, const QString &name, const QString &prompt) {
        p.editCustomPrompt(f.rowOf(id, nth));
        ASSERT_TRUE(p.editorOpen());
        ASSERT_TRUE(p.saveEditor(name, prompt));
    };
    // Every case starts from its own stored values and not from the result of the one before, so
    // cases can be added or reordered freely.
    const std::vector<PresetCase> cases = {
        {"first opening, chat", false, std::nullopt, std::nullopt, {},
         {"basic*", "helpful_assistant", "creative_writer"}, "basic", std::nullopt, std::nullopt},
        {"first opening, voice", true, std::nullopt, std::nullopt, {},
         {"voice_conversational*", "voice_detailed", "voice_tutor"}, "voice_conversational", std::nullopt, std::nullopt},
        {"an unknown stored id selects nothing", false, "custom_9", std::nullopt, {}, chatBuiltIns, "custom_9",
         "custom_9", std::nullopt},
        {"selecting a built-in", false, std::nullopt, std::nullopt,
         [](F &, P &p) { p.selectPrompt(QStringLiteral("creative_writer")); },
         {"basic", "helpful_assistant", "creative_writer*"}, "creative_writer", "creative_writer", std::nullopt},
        {"deleting the selected preset selects the default and stores it", false, "custom_1", list({a, b}),
         [](F &f, P &p) { p.deleteCustomPrompt(f.rowOf(QStringLiteral("custom_1"))); },
         {"basic*", "helpful_assistant", "creative_writer", "custom_2"}, "basic", "basic", list({b})},
        {"deleting another preset stores the selection again", false, std::nullopt, list({a, b}),
         [](F &f, P &p) { p.deleteCustomPrompt(f.rowOf(QStringLiteral("custom_2"))); },
         {"basic*", "helpful_assistant", "creative_writer", "custom_1"}, "basic", "basic", list({a})},
        {"a built-in cannot be deleted or edited", false, std::nullopt, std::nullopt,
         [](F &, P &p) {
             // Rows 0 and 1 are the built-ins basic and helpful_assistant. Both calls must be
             // ignored, with no id or list stored.
             p.deleteCustomPrompt(0);
             p.editCustomPrompt(1);
             EXPECT_FALSE(p.editorOpen());
         },
         {"basic*", "helpful_assistant", "creative_writer"}, "basic", std::nullopt, std::nullopt},
        {"editing one of two presets with the same id replaces the first", false, "custom_5", list({dupFirst, dupSecond}),
         [&](F &f, P &p) { edit(f, p, QStringLiteral("custom_5"), 1, QStringLiteral("Three"), QStringLiteral("Third.")); },
         {"basic", "helpful_assistant", "creative_writer", "custom_5*", "custom_5*"}, "custom_5", "custom_5",
         list({presetJson("custom_5", "Three", "Third."), dupSecond})},
        {"deleting a duplicated id removes both", false, "custom_5", list({dupFirst, dupSecond}),
         [](F &f, P &p) { p.deleteCustomPrompt(f.rowOf(QStringLiteral("custom_5"), 1)); },
         {"basic*", "helpful_assistant", "creative_writer"}, "basic", "basic", QStringLiteral("[]")},
        {"blank input does nothing, padded input is stored trimmed", false, std::nullopt, std::nullopt,
         [](F &, P &p) {
             p.addCustomPrompt();
             EXPECT_EQ(p.editorTitle(), QStringLiteral("New Prompt"));
             // A refused save keeps the editor open, so the input can be corrected and saved from
             // the same sheet, as happens below.
             EXPECT_FALSE(p.saveEditor(QStringLiteral("   "), QStringLiteral("Be brief.")));
             EXPECT_FALSE(p.saveEditor(QStringLiteral("Name"), QStringLiteral(" \n\t ")));
             EXPECT_TRUE(p.editorOpen());
             // Only the ends are trimmed: "  Pirate " is stored as "Pirate", while the spaces
             // inside the prompt stay. The expected id still carries the first clock reading, so
             // the two refused saves must not have used one up.
             EXPECT_TRUE(p.saveEditor(QStringLiteral("  Pirate "), QStringLiteral("\n Talk like a pirate. \n")));
             EXPECT_FALSE(p.editorOpen());
         },
         {"basic", "helpful_assistant", "creative_writer", "custom_1700000000123*"}, "custom_1700000000123",
         "custom_1700000000123", list({presetJson("custom_1700000000123", "Pirate", "Talk like a pirate.")})},
        {"a new preset is appended and selected", false, "helpful_assistant", list({a}),
         [](F &, P &p) {
             p.addCustomPrompt();
             ASSERT_TRUE(p.saveEditor(QStringLiteral("Ünïcode"), QStringLiteral("Réponds en français.")));
         },
         {"basic", "helpful_assistant", "creative_writer", "custom_1", "custom_1700000000123*"}, "custom_1700000000123",
         "custom_1700000000123", list({a, presetJson("custom_1700000000123", "Ünïcode", "Réponds en français.")})},
        {"editing keeps the selection", false, "basic", list({a}),
         [&](F &f, P &p) {
             // The edited preset is not the selected one: its text changes in place under the same
             // id, and basic remains selected and stored.
             p.editCustomPrompt(f.rowOf(QStringLiteral("custom_1")));
             EXPECT_EQ(p.editorTitle(), QStringLiteral("Edit Prompt"));
             EXPECT_EQ(p.editorName(), QStringLiteral("Alpha"));
             EXPECT_EQ(p.editorPrompt(), QStringLiteral("Be alpha."));
             ASSERT_TRUE(p.saveEditor(QStringLiteral("Alpha 2"), QStringLiteral("Be alpha, twice.")));
         },
         {"basic*", "helpful_assistant", "creative_writer", "custom_1"}, "basic", "basic",
         list({presetJson("custom_1", "Alpha 2", "Be alpha, twice.")})},
        {"cancelling the edit sheet stores nothing", false, std::nullopt, list({a}),
         [](F &f, P &p) {
             p.editCustomPrompt(f.rowOf(QStringLiteral("custom_1")));
             // Cancels both kinds of sheet, the edit and the new one. The id key stays absent,
             // whereas a deletion would have stored basic.
             p.cancelEditor();
             p.addCustomPrompt();
             p.cancelEditor();
         },
         {"basic*", "helpful_assistant", "creative_writer", "custom_1"}, "basic", std::nullopt, list({a})},
        {"flags missing from a stored preset read as a custom one", false, std::nullopt,
         QStringLiteral(R"([{"id":"custom_3","name":"Old","prompt":"Older form."}])"),
         [](F &f, P &p) { p.deleteCustomPrompt(f.rowOf(QStringLiteral("custom_3"))); },
         {"basic*", "helpful_assistant", "creative_writer"}, "basic", "basic", QStringLiteral("[]")},
    };
    for (const PresetCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Chat and voice have separate pairs of keys, so a voice case has to prepare and check its
        // own.
        const QString idKey = c.isVoice ? QStringLiteral("voice_prompt_preset_id") : kChatId;
        const QString listKey = c.isVoice ? QStringLiteral("voice_custom_prompts") : kChatList;
        // Puts both keys into the state the case asks for. Deleting matters as much as storing: a
        // value left by an earlier case would otherwise be loaded here.
        for (const auto &[key, value] : {std::pair{idKey, c.storedId}, std::pair{listKey, c.storedList}}) {
            if (value)
                store(key, *value);
            else
                awaitStore(preferences->deleteKey(key));
        }
        // The cases that add a preset all expect the same id, so each starts from the same time.
        now = kNow;
        PromptSettingsState &p = openPage(c.isVoice);
        if (c.act)
            c.act(*this, p);
        EXPECT_EQ(cards(), c.cards);
        EXPECT_EQ(p.selectedPromptId(), c.selected);
        EXPECT_EQ(storedAfterPage(idKey), c.idAfter);
        EXPECT_EQ(storedAfterPage(listKey), c.listAfter);
        // The notice belongs to unreadable lists; none of these cases may raise it, not even the
        // one with missing flags.
        EXPECT_EQ(p.notice(), QString());
        // Closes the page before the next case rewrites the keys beneath it.
        page.reset();
    }
}

TEST_F(PromptSettings, AnUnreadableListIsKeptAsideBeforeItIsReplaced)
{
    // Three ways to be unreadable: text that is not JSON, valid JSON that is an object and not an
    // array, and an array in which one preset lacks its name.
    const QStringList unreadable{
        QStringLiteral("{not json"),
        QStringLiteral(R"({"id":"custom_1"})"),
        // One element that is no preset spoils the whole list.
        QStringLiteral(R"([{"id":"custom_1","name":"Kept","prompt":"Kept."},{"id":"custom_2","prompt":"No name."}])"),
    };
    for (const QString &text : unreadable) {
        SCOPED_TRACE(text.toStdString());
        store(kChatList, text);
        // Taken after storing the text but before the page opens. Backups from earlier rounds stay
        // in the file, so they must be known here to be told from the new one.
        const QStringList keysBefore = settingsFile().keys();
        // Has to exist before the page opens, because the line it looks for is logged by the load.
        LogCapture log;
        PromptSettingsState &p = openPage();
        // The readable preset "Kept" in the third text is not shown either: the list is taken
        // whole or not at all.
        EXPECT_EQ(cards(), (QStringList{"basic*", "helpful_assistant", "creative_writer"}));
        EXPECT_EQ(p.notice(), i18n::tr(QStringLiteral("storedSettingsUnreadable"), QStringLiteral("en")));
        EXPECT_TRUE(log.contains(QStringLiteral("[PromptSettings] Stored custom prompts could not be read; kept aside as ")))
            << log.joined().toStdString();

        // The next change stores the list as shown; the old text stays under its backup key.
        p.addCustomPrompt();
        ASSERT_TRUE(p.saveEditor(QStringLiteral("New"), QStringLiteral("Fresh.")));
        // The new list holds just the added preset; nothing is salvaged from the unreadable text.
        EXPECT_EQ(storedAfterPage(kChatList), list({presetJson("custom_1700000000123", "New", "Fresh.")}));
        QString backup;
        const QVariantMap file = settingsFile();
        for (auto it = file.cbegin(); it != file.cend(); ++it) {
            // The end of the backup key is not known to the test, so the key is found by its
            // prefix and by not having been there before. If there is none, backup stays empty and
            // the comparison below fails.
            if (!keysBefore.contains(it.key()) && it.key().startsWith(kChatList + QStringLiteral(".unreadable-")))
                backup = it.value().toString();
        }
        EXPECT_EQ(backup, text);
        page.reset();
        // Saving the new preset also stored its id as the selection. Left in place, it would match
        // no card in the next round, and basic would not be starred.
        awaitStore(preferences->deleteKey(kChatId));
        now = kNow;
    }
}

TEST_F(PromptSettings, WhatTheRequestContextReadsBack)
{
    // The page's list is the one the chat engine resolves: the built-ins, then the custom ones.
    PromptSettingsState &p = openPage();
    p.addCustomPrompt();
    ASSERT_TRUE(p.saveEditor(QStringLiteral("Mine"), QStringLiteral("Answer in haiku.")));
    // Held as a list of its own and not a reference, because the page is destroyed before the
    // comparison at the end. The built-ins are not part of it, hence the size of 1.
    const QList<ChatPromptPreset> custom = p.customPrompts();
    ASSERT_EQ(custom.size(), 1);
    EXPECT_EQ(custom.first(), (ChatPromptPreset{QStringLiteral("custom_1700000000123"), QStringLiteral("Mine"),
                                                QStringLiteral("Answer in haiku."), false, true}));
    // This read also waits for the page's writes, so they are done before the page is closed and
    // the next one loads.
    EXPECT_EQ(storedAfterPage(kChatId), QStringLiteral("custom_1700000000123"));
    // A page made afterwards reads the same list back.
    page.reset();
    PromptSettingsState &again = openPage();
    // Compares whole presets, so the id, the name, the prompt and both flags must survive the way
    // through storage.
    EXPECT_EQ(again.customPrompts(), custom);
    EXPECT_EQ(again.selectedPromptId(), QStringLiteral("custom_1700000000123"));
}

} // namespace
