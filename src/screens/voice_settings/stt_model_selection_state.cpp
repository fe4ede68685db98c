/*
 * Backs the page that lists one provider's speech-to-text models and stores the user's pick. Once
 * a provider is known, load() copies its models from the catalogue, reads the stored choice and
 * keeps both as plain data; updateRows() then turns that data into translated, coloured rows for
 * the view. selectModel() changes the choice, rebuilds the rows and writes to storage in the
 * background. The storage key found by load() links the two: until it is set, picks are ignored.
 */
#include "screens/voice_settings/stt_model_selection_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/speech/stt_model_manager.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// Only texts without parameters are listed here; those with a parameter, such as the title and the
// badge labels, are looked up with i18n::tr where they are used.
const QStringList kTextKeys{QStringLiteral("noModelsAvailable"), QStringLiteral("backTooltip"),
                            QStringLiteral("closeTooltip")};
const QString kTag = QStringLiteral("[SstModelSelectionScreen] ");

const QString kGreen = QStringLiteral("#4CAF50");
const QString kLightGreen = QStringLiteral("#8BC34A");
const QString kOrange = QStringLiteral("#FF9800");
const QString kRed = QStringLiteral("#F44336");
const QString kBlue = QStringLiteral("#2196F3");
const QString kGrey = QStringLiteral("#9E9E9E");

} // namespace

QString sttProviderDisplayName(const QString &provider)
{
    static const QHash<QString, QString> names{{QStringLiteral("deepinfra"), QStringLiteral("DeepInfra")},
                                               {QStringLiteral("edenai"), QStringLiteral("Eden AI")},
                                               {QStringLiteral("openrouter"), QStringLiteral("OpenRouter")},
                                               {QStringLiteral("assemblyai"), QStringLiteral("AssemblyAI")}};
    return names.value(provider.toLower(), provider);
}

QString sttQualityColor(const QString &quality)
{
    const QString rating = quality.toLower();
    if (rating == QLatin1String("high"))
        return kGreen;
    if (rating == QLatin1String("medium"))
        return kOrange;
    // Any other rating lands here, including "low" and an empty text.
    return kBlue;
}

QString sttSpeedColor(const QString &speed)
{
    static const QHash<QString, QString> colors{{QStringLiteral("very_fast"), kGreen},
                                                {QStringLiteral("fast"), kLightGreen},
                                                {QStringLiteral("medium"), kOrange},
                                                {QStringLiteral("slow"), kRed}};
    // The match is exact after lower-casing: "Very_Fast" gives green, while "very fast" with a
    // space falls back to grey.
    return colors.value(speed.toLower(), kGrey);
}

SttModelSelectionState::SttModelSelectionState(QObject *parent)
    : VoicePageBase(kTextKeys, {}, parent)
    , m_rows({"rowId", "name", "description", "selected", "badges"})
{
    setLogTag(kTag);
    // Badge labels are stored in the rows already translated, so the rows must be rebuilt when the
    // texts change.
    connect(this, &VoicePageBase::textsChanged, this, &SttModelSelectionState::updateRows);
}

SttModelSelectionState::SttModelSelectionState(std::shared_ptr<KeyValueStorage> preferences,
                                               STTModelManager *catalogue, QString provider, QString language,
                                               QObject *parent)
    : SttModelSelectionState(parent)
{
    setLanguage(language);
    m_preferences = std::move(preferences);
    // The catalogue is held as a raw pointer and not owned, so one passed in must outlive this
    // page.
    m_catalogue = catalogue ? catalogue : &STTModelManager::instance();
    m_provider = std::move(provider);
    m_attached = true;
    // Must come last: load() uses the preferences, catalogue, provider and language set above, and
    // does not check the first two for null.
    startIfReady();
}

SttModelSelectionState::~SttModelSelectionState() = default;

void SttModelSelectionState::useRegistry(registry::Container &container)
{
    m_preferences = container.read(preferencesStorageProvider);
    m_catalogue = &STTModelManager::instance();
}

void SttModelSelectionState::setProvider(const QString &provider)
{
    // The provider can be set only once. After "deepinfra", a later "edenai" is ignored, so the
    // rows and the storage key never mix two providers.
    if (provider == m_provider || !m_provider.isEmpty())
        return;
    m_provider = provider;
    // Notifies bindings on the provider property; textsChanged follows because the title contains
    // the provider's name.
    Q_EMIT attached();
    Q_EMIT textsChanged();
    startIfReady();
}

QString SttModelSelectionState::title() const
{
    return i18n::tr(QStringLiteral("sttModelsTitle"), language(),
                    {{QStringLiteral("provider"), sttProviderDisplayName(m_provider)}});
}

// Runs without suspending until the storage read, then fills the page in one go. Failures end up
// in m_error instead of leaving the coroutine as exceptions.
QCoro::Task<> SttModelSelectionState::load()
{
    // The page may be destroyed while the read is pending. The QPointer then becomes null, and no
    // member may be touched after that.
    QPointer<SttModelSelectionState> self(this);
    try {
        m_catalogue->initialize();
        const STTProviderModels *models = m_catalogue->getProviderModels(m_provider);
        // An unknown provider leaves m_storageKey unset, so selectModel() has nothing to write to.
        // This path returns before updateRows(), hence its own changed signal.
        if (!models) {
            m_error = i18n::tr(QStringLiteral("noModelsFoundForProvider"), language(),
                               {{QStringLiteral("provider"), m_provider}});
            setLoading(false);
            Q_EMIT changed();
            co_return;
        }
        // The pointer refers to the catalogue's data; the copy stays valid across the suspension
        // below whatever happens to the catalogue.
        const STTProviderModels copy = *models;
        m_storageKey = copy.modelStorageKey();
        const QString defaultId = copy.defaultModelId();
        // A separate shared pointer keeps the storage alive for the read even if the page goes
        // away meanwhile.
        auto prefs = m_preferences;
        const std::optional<QString> stored = co_await prefs->read(m_storageKey);
        if (!self)
            co_return;
        m_models.clear();
        for (const STTModelMetadata &model : copy.models) {
            // The two flags keep a missing rating apart from an empty one, since both become an
            // empty string here: a missing rating shows no badge, an empty one still does.
            m_models.append({{QStringLiteral("id"), model.id},
                             {QStringLiteral("name"), model.name},
                             {QStringLiteral("description"), model.description.value_or(QString())},
                             {QStringLiteral("quality"), model.quality.value_or(QString())},
                             {QStringLiteral("speed"), model.speed.value_or(QString())},
                             {QStringLiteral("hasQuality"), model.quality.has_value()},
                             {QStringLiteral("hasSpeed"), model.speed.has_value()}});
        }
        // An empty stored text is a choice too.
        m_selected = stored ? stored : std::optional<QString>(defaultId);
    } catch (const std::exception &error) {
        // The exception may come from the read after the page was destroyed, so the check is
        // needed here as well.
        if (!self)
            co_return;
        m_error = i18n::tr(QStringLiteral("failedToLoadModels"), language(),
                           {{QStringLiteral("error"), errorText(error)}});
    }
    // Reached after success and after a caught failure alike; the changed signal it emits also
    // announces a new m_error.
    updateRows();
    setLoading(false);
}

// Rebuilds every row from m_models and m_selected, so it can be called after a change to the
// models, the choice or the language. For example, a model with quality "High" and no speed gets a
// single green badge. If the chosen id matches none of the models, no row is marked as selected.
void SttModelSelectionState::updateRows()
{
    QList<QVariantMap> rows;
    for (const QVariantMap &model : m_models) {
        QVariantList badges;
        if (model.value(QStringLiteral("hasQuality")).toBool()) {
            // The label shows the rating as the catalogue spells it; only the colour lookup
            // ignores case.
            const QString quality = model.value(QStringLiteral("quality")).toString();
            badges.append(QVariantMap{{QStringLiteral("text"), i18n::tr(QStringLiteral("qualityLabel"), language(),
                                                                        {{QStringLiteral("value"), quality}})},
                                      {QStringLiteral("color"), sttQualityColor(quality)}});
        }
        if (model.value(QStringLiteral("hasSpeed")).toBool()) {
            const QString speed = model.value(QStringLiteral("speed")).toString();
            badges.append(QVariantMap{{QStringLiteral("text"), i18n::tr(QStringLiteral("speedLabel"), language(),
                                                                        {{QStringLiteral("value"), speed}})},
                                      {QStringLiteral("color"), sttSpeedColor(speed)}});
        }
        const QString id = model.value(QStringLiteral("id")).toString();
        rows.append({{QStringLiteral("id"), id},
                     {QStringLiteral("name"), model.value(QStringLiteral("name"))},
                     {QStringLiteral("description"), model.value(QStringLiteral("description"))},
                     {QStringLiteral("selected"), m_selected == id},
                     {QStringLiteral("badges"), badges}});
    }
    m_rows.setRows(rows);
    Q_EMIT changed();
}

// Shows the choice at once and saves it afterwards, so the view does not wait for storage. The id
// is taken as given, without a check against m_models.
void SttModelSelectionState::selectModel(const QString &id)
{
    // The key is empty until load() has found the provider, and writing without it would store the
    // choice under no provider.
    if (m_storageKey.isEmpty() || !m_preferences)
        return;
    m_selected = id;
    updateRows();
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine. The write can therefore finish after this function returns, and even after the
    // page is destroyed.
    [](std::shared_ptr<KeyValueStorage> prefs, QString key, QString id) -> QCoro::Task<> {
        try {
            co_await prefs->write(key, id);
            logLine(kTag + QStringLiteral("Saved model selection: ") + id + QStringLiteral(" to ") + key);
        } catch (const std::exception &error) {
            // A failed write is only logged: the row stays selected on the page, but the stored
            // choice may still be the earlier one when the page is next loaded.
            logLine(kTag + QStringLiteral("Error saving model selection: ") + errorText(error));
        }
    }(m_preferences, m_storageKey, id);
}

} // namespace zolvi
