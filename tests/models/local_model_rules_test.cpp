/*
 * Checks the rules that decide whether a local model suits a device, and the conversions around
 * them. The first three tests build on one another: physical memory gives a limit in GB, a
 * catalogue record gives an estimated size, and eligibility compares the two. The remaining tests
 * cover endpoint ids, the custom model's JSON forms, and loosely typed QVariant values from the
 * host. Nothing is shared between tests but the constant and parse().
 */
#include "support/qt_printers.h"

#include "models/device_readings.h"
#include "models/local_llm_custom_model.h"
#include "models/local_model_storage_status.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zolvi;

namespace {

// Typed as qint64 so that products such as 512 * kGiB are computed in 64 bits; in int they would
// overflow.
constexpr qint64 kGiB = 1073741824;

OrderedJson parse(const char *text)
{
    return OrderedJson::parse(text);
}

// The limit moves in steps, at half of the tier's lower bound: 8 GiB gives 4, 48 GiB gives 24, and
// from 64 GiB on it stays at 32. A reading of 63.9 GiB is still in the 48 tier and gives 24, not
// about 32. Below 8 GiB the limit is 2, but an absent, zero or negative reading counts as unknown
// and gives 8.
TEST(LocalModelRules, MemoryTiers)
{
    const struct {
        std::optional<qint64> bytes;
        double expected;
    } cases[] = {
        {std::nullopt, 8},
        {0, 8},
        {-5, 8},
        {1, 2},
        {4 * kGiB, 2},
        {8 * kGiB - 1, 2},
        {8 * kGiB, 4},
        {16 * kGiB, 8},
        {24 * kGiB, 12},
        {32 * kGiB, 16},
        {48 * kGiB, 24},
        {qint64(63.9 * double(kGiB)), 24},
        {64 * kGiB, 32},
        {512 * kGiB, 32},
        {std::numeric_limits<qint64>::max(), 32},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LocalLLMCustomModel::macosMaxEstimatedModelMemoryGbForPhysicalMemoryBytes(c.bytes), c.expected)
            << (c.bytes ? std::to_string(*c.bytes) : std::string("none"));
    }
}

// The estimate is billions of parameters times bits divided by 8: 7B at 4-bit is 7 * 4 / 8 = 3.5,
// and 500M at fp16 is 0.5 * 16 / 8 = 1.0. Size and bits are looked up separately, so they may come
// from different members: in the Llama row the model supplies 3B and the display supplies 4-bit,
// giving 1.5. If either is not found, there is no estimate.
TEST(LocalModelRules, MemoryEstimateFromRecord)
{
    const struct {
        const char *record;
        std::optional<double> expected;
    } cases[] = {
        // A stated estimate wins, as a number or as text.
        {R"({"estimated_memory_gb": 4.5, "parameter_size": "70B", "quantization": "4-bit"})", 4.5},
        {R"({"estimated_memory_gb": " 4.5 "})", 4.5},
        {R"({"estimated_memory_gb": "lots", "parameter_size": "7B", "quantization": "4-bit"})", 3.5},
        // Parameters times bits.
        {R"({"parameter_size": "7B", "quantization": "4-bit"})", 3.5},
        {R"({"parameter_size": "1.5B", "quantization": "8-bit"})", 1.5},
        {R"({"display": "Tiny 500M", "quantization": "fp16"})", 1.0},
        {R"({"parameter_size": "7b", "quantization": "Q8_0"})", 7.0},
        // "4bit" is not "<n>-bit" nor a table name: the display and then the model are tried.
        {R"({"parameter_size": "7B", "quantization": "4bit", "display": "Model 8-bit"})", 7.0},
        {R"({"parameter_size": "7B", "quantization": "4bit", "model": "org/m-q4_0"})", 3.5},
        {R"({"parameter_size": "7B", "quantization": "4bit"})", std::nullopt},
        // The first table name wins, not the first in the text.
        {R"({"parameter_size": "2B", "quantization": "q8_0 fp16"})", 4.0},
        // A letter or digit right before the number or after the unit prevents the match.
        {R"({"model": "org/x7b", "quantization": "4-bit"})", std::nullopt},
        {R"({"parameter_size": "7bit", "quantization": "4-bit"})", std::nullopt},
        {R"({"parameter_size": "x7b", "model": "org/Qwen3-0.6B-4bit", "quantization": "4-bit"})", 0.3},
        {R"({"parameter_size": "x7b", "model": "org/Qwen3-0.6B-4bit"})", std::nullopt},
        // Candidates in order: parameter_size, model, display.
        {R"({"parameter_size": "", "model": "org/Llama-3B", "display": "Llama 8B 4-bit"})", 1.5},
        {R"({"parameter_size": 7, "model": "m", "quantization": "4-bit"})", std::nullopt},
        {R"({"quantization": "4-bit"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto &c : cases) {
        const OrderedJson record = parse(c.record);
        const auto estimate = LocalLLMCustomModel::estimateBundledModelMemoryGb(record);
        // Ends the test when just one side is set, so that *c.expected below is not read from an
        // empty optional.
        ASSERT_EQ(estimate.has_value(), c.expected.has_value()) << c.record;
        if (estimate) {
            // Allows for rounding in the last bits, since a product such as 0.6 * 4 / 8 need not
            // equal the literal 0.3 exactly.
            EXPECT_DOUBLE_EQ(*estimate, *c.expected) << c.record;
        }
    }
}

TEST(LocalModelRules, Eligibility)
{
    // 16 GiB gives a limit of 8 GB. The limit itself is allowed, so an estimate of 8 passes and 9
    // fails, while 9 fits under the 32 GB that 64 GiB gives.
    const std::optional<qint64> sixteen = 16 * kGiB;
    const struct {
        const char *record;
        // Has three states; an unset value means the host gave no answer and is treated like
        // false.
        std::optional<bool> appleSilicon;
        std::optional<qint64> memory;
        bool expected;
    } cases[] = {
        {R"({"estimated_memory_gb": 4.5})", true, sixteen, true},
        {R"({"estimated_memory_gb": "4.5"})", true, sixteen, true},
        {R"({"estimated_memory_gb": 8})", true, sixteen, true},
        {R"({"estimated_memory_gb": 9})", true, sixteen, false},
        {R"({"estimated_memory_gb": 9})", true, 64 * kGiB, true},
        // Unknown memory allows 8 GB.
        {R"({"estimated_memory_gb": 8})", true, std::nullopt, true},
        {R"({"estimated_memory_gb": 8.5})", true, std::nullopt, false},
        // Without an estimate only "macos_compatible" decides.
        {R"({"macos_compatible": true})", true, sixteen, true},
        {R"({"macos_compatible": "yes"})", true, sixteen, true},
        {R"({"macos_compatible": false})", true, sixteen, false},
        {R"({"macos_compatible": "maybe"})", true, sixteen, false},
        {R"({})", true, sixteen, false},
        // An estimate overrides "macos_compatible".
        {R"({"estimated_memory_gb": 40, "macos_compatible": true})", true, sixteen, false},
        // Never eligible off Apple silicon, or when the answer is unknown.
        {R"({"estimated_memory_gb": 0.5})", false, 512 * kGiB, false},
        {R"({"macos_compatible": true})", std::nullopt, sixteen, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LocalLLMCustomModel::isEligibleForDevice(parse(c.record), c.appleSilicon, c.memory), c.expected)
            << c.record << " apple=" << (c.appleSilicon ? int(*c.appleSilicon) : -1);
    }
}

// Letters are lowered, each run of other characters becomes one underscore, and underscores at the
// ends are dropped. Only ASCII letters and digits survive: "Ünïcode Model" loses its first letter
// and breaks at the "ï", leaving "n_code_model". When nothing is left, "custom" takes its place.
TEST(LocalModelRules, EndpointIds)
{
    const struct {
        const char *model;
        const char *expected;
    } cases[] = {
        {"mlx-community/Qwen2.5-7B-Instruct-4bit", "local_llm_mlx_community_qwen2_5_7b_instruct_4bit"},
        {"__Already__snake__", "local_llm_already_snake"},
        {"/Users/me/Models/My Model", "local_llm_users_me_models_my_model"},
        {"Ünïcode Model", "local_llm_n_code_model"},
        {"-/.:", "local_llm_custom"},
        {"", "local_llm_custom"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalLLMCustomModel::endpointIdForModel(QString::fromUtf8(c.model)), QString::fromUtf8(c.expected))
            << c.model;
}

TEST(LocalModelRules, CustomModelFromJsonAndBack)
{
    // The text is trimmed while reading, which is why writing the model and reading it again gives
    // an equal value.
    const LocalLLMCustomModel full =
        LocalLLMCustomModel::fromJson(parse(R"({"model": " org/m ", "display": " Mine ", "description": " d "})"));
    EXPECT_EQ(full, LocalLLMCustomModel(QStringLiteral("org/m"), QStringLiteral("Mine"), QStringLiteral("d")));
    EXPECT_EQ(full.toJson().dump(), R"({"model":"org/m","display":"Mine","description":"d"})");
    EXPECT_EQ(LocalLLMCustomModel::fromJson(full.toJson()), full);

    // A numeric model is turned into text. The null display is then built from that text, and the
    // absent description gets a fixed sentence.
    const LocalLLMCustomModel numeric = LocalLLMCustomModel::fromJson(parse(R"({"model": 42, "display": null})"));
    EXPECT_EQ(numeric.model(), QStringLiteral("42"));
    EXPECT_EQ(numeric.display(), QStringLiteral("42 (Local Models)"));
    EXPECT_EQ(numeric.description(), QStringLiteral("Custom local model configured by user."));

    for (const char *bad : {R"({"display": "x"})", R"({"model": "   "})", R"({"model": null})"}) {
        // Uses try and catch rather than EXPECT_THROW because the message is checked too. A blank
        // or null model must give the same message as a missing one.
        try {
            LocalLLMCustomModel::fromJson(parse(bad));
            ADD_FAILURE() << bad;
        } catch (const FormatException &e) {
            EXPECT_STREQ(e.what(), "FormatException: Missing \"model\" field.");
        }
    }
}

TEST(LocalModelRules, CustomModelCatalogueRecord)
{
    const LocalLLMCustomModel model(QStringLiteral("Org/My.Model"), QStringLiteral("My model"), QStringLiteral("Desc"));
    // Comparing the dumped text fixes the key order as well as the values. The id is the lowered
    // form of the model name, while "model" keeps its original spelling.
    EXPECT_EQ(model.toEndpointJson().dump(),
              R"({"id":"local_llm_org_my_model","object":"model","created":0,"owned_by":"local-user",)"
              R"("model":"Org/My.Model","display":"My model","type":"free","provider":"local_llm",)"
              R"("description":"Desc"})");
}

TEST(LocalModelRules, StorageStatusFromHostMap)
{
    // No map at all and an empty map both give the empty status.
    EXPECT_EQ(LocalModelStorageStatus::fromMap(std::nullopt), LocalModelStorageStatus::empty());
    EXPECT_EQ(LocalModelStorageStatus::fromMap(QVariantMap{}), LocalModelStorageStatus(false, false, 0, 0));

    const QVariantMap loose{{QStringLiteral("hasLocalData"), QStringLiteral(" YES ")},
                            {QStringLiteral("isLikelyUsable"), 1},
                            {QStringLiteral("bytes"), QStringLiteral("1024")},
                            {QStringLiteral("fileCount"), 3.9}};
    EXPECT_EQ(LocalModelStorageStatus::fromMap(loose), LocalModelStorageStatus(true, true, 1024, 3));

    // Unreadable values fall back to false or 0 one by one instead of throwing: "1.5" is not
    // integer text, and a boolean is not a count.
    const QVariantMap unreadable{{QStringLiteral("hasLocalData"), QStringLiteral("perhaps")},
                                 {QStringLiteral("isLikelyUsable"), QVariantList{true}},
                                 {QStringLiteral("bytes"), QStringLiteral("1.5")},
                                 {QStringLiteral("fileCount"), true}};
    EXPECT_EQ(LocalModelStorageStatus::fromMap(unreadable), LocalModelStorageStatus::empty());

    // 20 GiB does not fit in 32 bits, so this row fails if the byte count is narrowed on the way.
    const QVariantMap exact{{QStringLiteral("hasLocalData"), true},
                            {QStringLiteral("isLikelyUsable"), false},
                            {QStringLiteral("bytes"), quint64(20) * quint64(kGiB)},
                            {QStringLiteral("fileCount"), qint64(7)}};
    EXPECT_EQ(LocalModelStorageStatus::fromMap(exact), LocalModelStorageStatus(true, false, 20 * kGiB, 7));
}

TEST(LocalModelRules, DeviceReadings)
{
    EXPECT_EQ(deviceInteger(QVariant(quint64(17179869184))), qint64(17179869184));
    // A value above the qint64 range stops at the maximum; a plain cast would wrap it to -1.
    EXPECT_EQ(deviceInteger(QVariant(std::numeric_limits<quint64>::max())), std::numeric_limits<qint64>::max());
    EXPECT_EQ(deviceInteger(QVariant(-2.7)), -2);
    // NaN has no integer value, so it is unset rather than cast.
    EXPECT_EQ(deviceInteger(QVariant(std::nan(""))), std::nullopt);
    EXPECT_EQ(deviceInteger(QVariant(QStringLiteral(" 42 "))), 42);
    EXPECT_EQ(deviceInteger(QVariant(QStringLiteral("4.2"))), std::nullopt);
    // QVariant itself would convert true to 1, so the stored type has to be checked before any
    // conversion.
    EXPECT_EQ(deviceInteger(QVariant(true)), std::nullopt);
    EXPECT_EQ(deviceInteger(QVariant()), std::nullopt);

    EXPECT_EQ(deviceBoolean(QVariant(false)), false);
    EXPECT_EQ(deviceBoolean(QVariant(0.0)), false);
    EXPECT_EQ(deviceBoolean(QVariant(-3)), true);
    EXPECT_EQ(deviceBoolean(QVariant(QStringLiteral(" No"))), false);
    EXPECT_EQ(deviceBoolean(QVariant(QStringLiteral("1"))), true);
    // "on" is not among the accepted words and stays unset, not false.
    EXPECT_EQ(deviceBoolean(QVariant(QStringLiteral("on"))), std::nullopt);
    EXPECT_EQ(deviceBoolean(QVariant()), std::nullopt);

    EXPECT_EQ(deviceDouble(QVariant(QStringLiteral("1.7"))), 1.7);
    EXPECT_EQ(deviceDouble(QVariant(3)), 3.0);
    // NaN is unset here too, although a double could carry it, so callers do not compare against
    // it.
    EXPECT_EQ(deviceDouble(QVariant(std::nan(""))), std::nullopt);
    EXPECT_EQ(deviceDouble(QVariant(QStringLiteral("half"))), std::nullopt);
}

} // namespace
