// What the user chooses in the prompt presets page and the generation options sheet reaches
// the next request at a loopback server: the custom prompt as the system message, the effort
// and the chosen length's token limit in the body.

#include "screens/chat/chat_screen_test_support.h"

#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/generation_options/generation_options_state.h"
#include "screens/settings_prompts/prompt_settings_state.h"
#include "utils/json_utils.h"

namespace zolvi::test {
namespace {

class ChoicesInTheRequest : public ChatScreenStateTest {};

TEST_F(ChoicesInTheRequest, TheCustomPromptTheEffortAndTheLengthAreSent)
{
    startState();
    PromptSettingsState prompts(preferences, false, QStringLiteral("en"), [] { return qint64(1700000000000); });
    await(prompts.load());
    prompts.addCustomPrompt();
    ASSERT_TRUE(prompts.saveEditor(QStringLiteral("Pirate"), QStringLiteral("  Answer like a pirate.  ")));
    await(prompts.settle());

    GenerationOptionsState options(container);
    ASSERT_TRUE(runUntil([&] { return options.presetsStatus() == QLatin1String("ready"); }));
    options.chooseEffort(QStringLiteral("high"));
    const OutputLengthConfig config = await(container->future(outputLengthConfigProvider));
    const OutputLengthPreset chosen = config.presets.first();
    options.choosePreset(chosen.id);

    sendFirstTurn(QStringLiteral("Ahoy?"), wire::answer({"Arr."}));
    ASSERT_EQ(chatRequests().size(), 1);
    const OrderedJson body = json::parse(QString::fromUtf8(chatRequests().first().body));
    QStringList systemMessages;
    for (const OrderedJson &message : body.at("messages")) {
        if (message.at("role") == "system")
            systemMessages << QString::fromStdString(message.at("content").get<std::string>());
    }
    EXPECT_TRUE(systemMessages.contains(QStringLiteral("Answer like a pirate."))) << systemMessages.join(" | ").toStdString();
    EXPECT_EQ(body.at("reasoning").at("effort"), "high");
    EXPECT_EQ(body.at("max_tokens").get<int>(), chosen.maxOutputTokens);

    // Back to a built-in: its prompt goes instead.
    prompts.selectPrompt(QStringLiteral("creative_writer"));
    options.chooseEffort(QStringLiteral("none"));
    await(prompts.settle());
    sendFirstTurn(QStringLiteral("Once more"), wire::answer({"Fine."}));
    ASSERT_EQ(chatRequests().size(), 2);
    const QByteArray second = chatRequests().at(1).body;
    EXPECT_FALSE(second.contains("Answer like a pirate."));
    EXPECT_TRUE(second.contains("Help with creative writing. Be imaginative and expressive."));
    EXPECT_TRUE(second.contains(R"("effort":"none")"));
}

} // namespace
} // namespace zolvi::test
