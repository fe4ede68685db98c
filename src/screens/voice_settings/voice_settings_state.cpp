/*
 * Holds the voice page's choices in memory, fills them once from the preferences store and writes
 * changes back. A context with the store and the platform and cloud answers arrives through the
 * constructor, setShell() or setApp(); startIfReady() runs loadSettings() once both the context
 * and QML completion are there. The load replaces absent or unusable provider keys with fallbacks,
 * announces the result and stores the replacements. Setters change the member, emit changed() and
 * then start a write without waiting for it, so the coroutines must not rely on the page staying
 * alive.
 */
#include "screens/voice_settings/voice_settings_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/root_app_state.h"
#include "screens/settings/settings_screen_state.h"
#include "screens/voice_settings/voice_page_base.h"
#include "services/speech/stt_mode_preferences.h"
#include "services/speech/stt_service_factory.h"
#include "services/speech/tts_os_native_service.h"
#include "services/speech/tts_service_factory.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

namespace zolvi {

namespace {

// These strings are stored as provider choices and compared again on load, so changing one orphans
// what is already stored. The header repeats "openrouter" and "system" as literals for its
// defaults.
const QString kOpenRouter = QStringLiteral("openrouter");
const QString kSystem = QStringLiteral("system");
const QString kWhisper = QStringLiteral("whisper");
const QString kCloud = QStringLiteral("vovovuz");
const QString kEdenAi = QStringLiteral("edenai");

// The view sees only the texts listed here, through texts(); a key it needs but that is absent
// from this list reads as undefined in QML.
const QStringList kTextKeys{
    QStringLiteral("voiceSettings"),   QStringLiteral("normalDataMode"),
    QStringLiteral("lowDataMode"),     QStringLiteral("voiceInput"),
    QStringLiteral("voiceOutput"),     QStringLiteral("voiceOutputSettings"),
    QStringLiteral("rate"),            QStringLiteral("volume"),
    QStringLiteral("voiceActivityDetection"), QStringLiteral("silenceTimeoutBeforeSending"),
    QStringLiteral("noiseFloorBoost"), QStringLiteral("resetVadDefaults"),
    QStringLiteral("ok"),              QStringLiteral("closeTooltip"),
    QStringLiteral("backTooltip"),
};

std::optional<double> decimalOf(const std::optional<QString> &stored)
{
    if (!stored)
        return std::nullopt;
    bool ok = false;
    const double value = stored->trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// The value on the slider's 0.1 steps, as a decimal text: "1.0" for 1, "1.2" for 1.2000000000000002.
double onStep(double value)
{
    return std::round(value * 10) / 10;
}

QString decimalText(double value)
{
    // Twelve significant digits hide binary rounding noise. A whole number gets ".0", so 1 becomes
    // "1.0"; a text with an exponent, such as "1e-05", is left alone because "1e-05.0" would not
    // parse.
    QString text = QString::number(value, 'g', 12);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// What a stored provider key resolves to; `other` maps any value that is neither absent,
// "edenai" nor the product cloud while it is off.
QString resolved(const std::optional<QString> &stored, const QString &fallback, bool cloudEnabled,
                 const std::function<QString(const QString &)> &other)
{
    // With the cloud off, a stored "vovovuz" gives the fallback; with it on, the value goes
    // through `other` like any further key.
    if (!stored || *stored == kEdenAi || (*stored == kCloud && !cloudEnabled))
        return fallback;
    return other(*stored);
}

} // namespace

VoiceSettingsContext VoiceSettingsContext::fromRegistry(registry::Container &container)
{
    VoiceSettingsContext context;
    context.preferences = container.read(preferencesStorageProvider);
    // The system voice is stopped through the engine the rest of the application speaks with.
    TTSServiceFactory::configure(context.preferences, container.read(providerSettingsRepositoryProvider),
                                 optionalAuthService(container));
    // The lambda below shares ownership of the notifier, which therefore lives as long as any copy
    // of the context does.
    std::shared_ptr<EnableZolviCloudNotifier> cloud = container.notifier(enableZolviCloudProvider);
    context.cloudEnabled = [cloud]() -> QCoro::Task<bool> {
        co_await cloud->loadFuture();
        co_return cloud->state();
    };
    context.whisperSupported = [] { return STTServiceFactory::isWhisperSupportedOnCurrentPlatform(); };
    context.stopSystemSpeech = [] {
        // The page's destructor calls this function, and an exception leaving a destructor would
        // end the program, so a failure is logged here instead.
        try {
            TTSServiceFactory::getOSNativeInstance()->stop();
        } catch (const std::exception &error) {
            logLine(QStringLiteral("[VoiceSettings] Could not stop the system voice: ") + errorText(error));
        }
    };
    return context;
}

SttConfigAction sttConfigAction(const QString &provider, bool whisperSupported, bool hasCallback)
{
    // Every test below uses the normalised key, so a provider that normalisation replaces gets the
    // action of its replacement.
    const QString key = SttModePreferences::normalizeProviderForPlatform(provider, whisperSupported);
    if (key == kWhisper)
        return hasCallback ? SttConfigAction::callback : SttConfigAction::whisperScreen;
    // Decided before `hasCallback` is looked at: these three show the information sheet even when
    // a callback is set.
    if (key == QLatin1String("openai") || key == QLatin1String("mistral") || key == kCloud)
        return SttConfigAction::infoSheet;
    static const QStringList withModels{kOpenRouter, QStringLiteral("deepinfra"), kEdenAi,
                                        QStringLiteral("assemblyai")};
    // "openrouter", for example, gives callback when the opener handles configuration and
    // modelScreen when it does not.
    if (withModels.contains(key))
        return hasCallback ? SttConfigAction::callback : SttConfigAction::modelScreen;
    return SttConfigAction::none;
}

VoiceSettingsState::VoiceSettingsState(QObject *parent)
    : QObject(parent)
{
}

VoiceSettingsState::VoiceSettingsState(VoiceSettingsContext context, QString language, bool asSheet, bool embedded,
                                       ConfigCallback onOpenTtsConfig, ConfigCallback onOpenSttConfig,
                                       QObject *parent)
    : QObject(parent)
    , m_onOpenTtsConfig(std::move(onOpenTtsConfig))
    , m_onOpenSttConfig(std::move(onOpenSttConfig))
    , m_asSheet(asSheet)
    , m_embedded(embedded)
{
    // m_complete starts out true, so an object made in C++ need not wait for componentComplete().
    // Loading begins inside this constructor and runs up to its first suspension; signals emitted
    // by then reach no one who connects afterwards, so read the properties once after
    // construction.
    attach(std::move(context), std::move(language));
    startIfReady();
}

// The function is empty when no context was ever attached, and calling an empty std::function
// throws, hence the test.
VoiceSettingsState::~VoiceSettingsState()
{
    // A preview or answer still spoken by the system voice ends with the page.
    if (m_context.stopSystemSpeech)
        m_context.stopSystemSpeech();
}

void VoiceSettingsState::setShell(SettingsScreenState *shell)
{
    // The first usable shell or app wins: once one is attached, a second would replace the context
    // under a running load.
    if (m_shell || m_app || !shell || !shell->container())
        return;
    m_shell = shell;
    m_asSheet = true;
    m_embedded = true;
    // The callbacks hold a QPointer, so a configuration button pressed after the settings screen
    // is gone does nothing.
    const QPointer<SettingsScreenState> screen(shell);
    m_onOpenTtsConfig = [screen](const QString &engine) {
        if (screen)
            screen->openSectionFor(QStringLiteral("ttsVoiceSelection"), engine);
    };
    m_onOpenSttConfig = [screen](const QString &provider) {
        if (screen)
            screen->openSectionFor(provider == kWhisper ? QStringLiteral("whisperModels")
                                                        : QStringLiteral("sstModelSelection"),
                                   provider);
    };
    connect(shell, &SettingsScreenState::languageChanged, this, [this] { setLanguage(m_shell->language()); });
    attachRegistry(*shell->container(), shell->language());
}

void VoiceSettingsState::setApp(RootAppState *app)
{
    if (m_shell || m_app || !app || !app->container())
        return;
    m_app = app;
    // The signal carries no detail about what changed; setLanguage() returns early when the locale
    // is the same.
    connect(app, &RootAppState::changed, this, [this] { setLanguage(m_app->appLocale()); });
    attachRegistry(*app->container(), app->appLocale());
}

void VoiceSettingsState::attachRegistry(registry::Container &container, const QString &language)
{
    // If building the context throws, m_context stays without preferences, so startIfReady() below
    // starts nothing. attached() is still emitted, because `shell` or `app` has already changed.
    try {
        attach(VoiceSettingsContext::fromRegistry(container), language);
        // The product cloud's entries come and go with its switch.
        auto cloud = container.notifier(enableZolviCloudProvider);
        // The connection holds the notifier weakly: a shared_ptr stored in the notifier's own
        // connection would keep it alive for as long as that connection exists.
        connect(cloud.get(), &registry::NotifierBase::stateChanged, this, [this, weak = std::weak_ptr(cloud)] {
            if (auto notifier = weak.lock())
                setCloudEnabled(notifier->state());
        });
    } catch (...) {
        logLine(QStringLiteral("Error loading voice settings: ") + currentErrorText());
    }
    Q_EMIT attached();
    startIfReady();
}

void VoiceSettingsState::setAsSheet(bool asSheet)
{
    // Under a shell both options are fixed at true by setShell(), so a later write from QML is
    // ignored; setEmbedded() follows the same rule.
    if (asSheet == m_asSheet || m_shell)
        return;
    m_asSheet = asSheet;
    Q_EMIT optionsChanged();
}

void VoiceSettingsState::setEmbedded(bool embedded)
{
    if (embedded == m_embedded || m_shell)
        return;
    m_embedded = embedded;
    Q_EMIT optionsChanged();
}

void VoiceSettingsState::attach(VoiceSettingsContext context, QString language)
{
    m_context = std::move(context);
    setLanguage(language);
}

void VoiceSettingsState::componentComplete()
{
    m_complete = true;
    startIfReady();
}

void VoiceSettingsState::startIfReady()
{
    // Called from the constructor, attachRegistry() and componentComplete(), whichever comes last.
    // classBegin() clears m_complete, so a QML object loads only after its initial properties are
    // set. The flag is set before the call because the coroutine starts running at once and its
    // signals could lead back here.
    if (m_complete && m_context.preferences && !m_loadStarted) {
        m_loadStarted = true;
        loadSettings();
    }
}

void VoiceSettingsState::setLanguage(const QString &language)
{
    // An empty language counts as "system". The options are announced along with the texts because
    // some of their labels are translated.
    const QString value = language.isEmpty() ? QStringLiteral("system") : language;
    if (value == m_language)
        return;
    m_language = value;
    Q_EMIT textsChanged();
    Q_EMIT optionsChanged();
}

void VoiceSettingsState::setCloudEnabled(bool enabled)
{
    // Only the option lists depend on this flag. The chosen providers keep their values here, as
    // fallbacks are applied in loadSettings().
    if (enabled == m_cloudEnabled)
        return;
    m_cloudEnabled = enabled;
    Q_EMIT optionsChanged();
}

QString VoiceSettingsState::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

QVariantMap VoiceSettingsState::texts() const
{
    QVariantMap texts;
    for (const QString &key : kTextKeys)
        texts.insert(key, text(key));
    return texts;
}

QVariantList VoiceSettingsState::sttOptions() const
{
    QVariantList options;
    const auto add = [&options](const QString &label, const QString &value) {
        options.append(QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), label}});
    };
    // m_whisperSupported starts out true, so the entry is offered until the load has the
    // platform's answer.
    if (m_whisperSupported)
        add(text(QStringLiteral("whisperLocal")), kWhisper);
    add(QStringLiteral("OpenAI"), QStringLiteral("openai"));
    add(QStringLiteral("OpenRouter"), kOpenRouter);
    add(QStringLiteral("Mistral"), QStringLiteral("mistral"));
    add(QStringLiteral("DeepInfra"), QStringLiteral("deepinfra"));
    add(QStringLiteral("AssemblyAI"), QStringLiteral("assemblyai"));
    if (m_cloudEnabled)
        add(QStringLiteral("Zolvi AI"), kCloud);
    return options;
}

QVariantList VoiceSettingsState::ttsOptions() const
{
    QVariantList options;
    const auto add = [&options](const QString &label, const QString &value) {
        options.append(QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), label}});
    };
    // Unlike speech recognition, both local engines are added without a platform test; only the
    // cloud entry is conditional.
    add(text(QStringLiteral("systemOsNative")), kSystem);
    add(text(QStringLiteral("piperLocal")), QStringLiteral("piper"));
    add(QStringLiteral("OpenAI"), QStringLiteral("openai"));
    add(QStringLiteral("OpenRouter"), kOpenRouter);
    add(QStringLiteral("DeepInfra"), QStringLiteral("deepinfra"));
    if (m_cloudEnabled)
        add(QStringLiteral("Zolvi AI"), kCloud);
    return options;
}

QCoro::Task<> VoiceSettingsState::loadSettings()
{
    // The page may be destroyed during any co_await below. Members are therefore touched only
    // after `self` has been tested, and everything before that works on locals.
    QPointer<VoiceSettingsState> self(this);
    // The copy lives in the coroutine frame and keeps the store and the functions alive without
    // the page. The cloud lambda is itself a coroutine that uses its capture after suspending, so
    // its function object must outlast the await.
    const VoiceSettingsContext context = m_context;
    // Named: GCC 12 may destroy a temporary argument of a coroutine twice.
    const QString rateKey = pref::ttsRate.key();
    const QString volumeKey = pref::ttsVolume.key();
    const QString voiceKey = pref::ttsVoice.key();
    const QString ttsKey = pref::ttsServiceType.key();
    const QString ttsLowKey = pref::ttsServiceTypeLowData.key();
    const QString sttKey = pref::sttDefaultProvider.key();
    const QString sttLowKey = pref::sttLowDataProvider.key();
    try {
        // All reads finish before the first member is assigned, so a failing read leaves the
        // defaults in place and m_loaded false instead of a half-loaded page.
        const bool cloudOn = co_await context.cloudEnabled();
        const bool whisper = co_await context.whisperSupported();
        auto prefs = context.preferences;
        const std::optional<QString> rateText = co_await prefs->read(rateKey);
        const std::optional<QString> volumeText = co_await prefs->read(volumeKey);
        const std::optional<QString> voice = co_await prefs->read(voiceKey);
        const std::optional<QString> tts = co_await prefs->read(ttsKey);
        const std::optional<QString> ttsLow = co_await prefs->read(ttsLowKey);
        const std::optional<QString> stt = co_await prefs->read(sttKey);
        const std::optional<QString> sttLow = co_await prefs->read(sttLowKey);
        const std::optional<double> rate = decimalOf(rateText);
        const std::optional<double> volume = decimalOf(volumeText);
        const bool lowData = co_await SttModePreferences::loadLowDataMode(prefs);
        const VadSessionConfig vad = co_await VadSessionConfig::fromStorage(prefs);

        // Output engines are kept as stored; only the recognition keys below are adapted to the
        // platform.
        const auto kept = [](const QString &value) { return value; };
        const auto normalised = [whisper](const QString &value) {
            return SttModePreferences::normalizeProviderForPlatform(value, whisper);
        };
        const QString lowDataDefault = whisper ? kWhisper : kOpenRouter;
        // Each entry holds the key, the stored value and the resolved value. The order matters,
        // since the assignments below pick entries by index: normal output, low-data output,
        // normal input, low-data input.
        const QList<std::pair<QString, std::pair<std::optional<QString>, QString>>> resolvedKeys{
            {ttsKey, {tts, resolved(tts, kOpenRouter, cloudOn, kept)}},
            {ttsLowKey, {ttsLow, resolved(ttsLow, kSystem, cloudOn, kept)}},
            {sttKey, {stt, resolved(stt, kOpenRouter, cloudOn, normalised)}},
            {sttLowKey, {sttLow, resolved(sttLow, lowDataDefault, cloudOn, normalised)}},
        };
        if (!self)
            co_return;
        m_cloudEnabled = cloudOn;
        m_whisperSupported = whisper;
        m_rate = rate.value_or(1.0);
        m_volume = volume.value_or(1.0);
        m_currentVoice = voice;
        m_normalTts = resolvedKeys[0].second.second;
        m_lowDataTts = resolvedKeys[1].second.second;
        m_normalStt = resolvedKeys[2].second.second;
        m_lowDataStt = resolvedKeys[3].second.second;
        m_lowDataMode = lowData;
        m_vad = vad;
        // Only the displayed value is limited: a stored 5000 ms shows as 3.5 s, while m_vad keeps
        // 5000 until the slider is moved or the defaults are restored.
        m_silenceSeconds = std::clamp(vad.silenceTimeoutMs / 1000.0, 0.5, 3.5);
        m_loaded = true;
        // Announced before the write-back, so the view does not wait for the store; should a write
        // fail, the loaded values stay on show.
        Q_EMIT optionsChanged();
        Q_EMIT changed();
        for (const auto &[key, values] : resolvedKeys) {
            // An absent key differs from any text, so a first run stores all four fallbacks. The
            // loop uses locals only and can finish after the page has gone.
            if (values.first != values.second)
                co_await prefs->write(key, values.second);
        }
    } catch (const std::exception &error) {
        logLine(QStringLiteral("Error loading voice settings: ") + errorText(error));
    }
    // Set after a failure too, otherwise settle() would poll forever.
    if (self)
        m_loadFinished = true;
}

QCoro::Task<> VoiceSettingsState::settle()
{
    QPointer<VoiceSettingsState> self(this);
    // `self` is tested first on each pass, because the page may have gone during the sleep and the
    // flags with it. A load that never started is not waited for.
    while (self && m_loadStarted && !m_loadFinished)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!self || !m_context.preferences)
        co_return;
    // The store runs its operations in order: a read queued after the writes ends after them.
    auto prefs = m_context.preferences;
    const QString probe = QStringLiteral("settle");
    co_await prefs->read(probe);
}

void VoiceSettingsState::write(const QString &key, const QString &value, bool ignoreFailure)
{
    auto prefs = m_context.preferences;
    if (!prefs)
        return;
    // The lambda captures nothing and takes its arguments by value: the closure is destroyed at
    // the end of this statement, while parameters live on in the coroutine frame. The write thus
    // outlives both this call and the page.
    [](std::shared_ptr<KeyValueStorage> prefs, QString key, QString value, bool ignoreFailure) -> QCoro::Task<> {
        try {
            co_await prefs->write(key, value);
        } catch (const std::exception &error) {
            // Provider choices pass true and fail silently; the sliders pass false and leave a log
            // line.
            if (!ignoreFailure)
                logLine(QStringLiteral("[VoiceSettings] Could not store ") + key + QStringLiteral(": ")
                        + errorText(error));
        }
    }(prefs, key, value, ignoreFailure);
}

void VoiceSettingsState::setActiveMode(bool lowData)
{
    m_lowDataMode = lowData;
    Q_EMIT changed();
    if (auto prefs = m_context.preferences)
        SttModePreferences::setLowDataMode(prefs, lowData);
}

// `lowData` names the card being edited, not the active mode, so either card can change while the
// other is in use.
void VoiceSettingsState::setTtsProvider(const QString &key, bool lowData)
{
    (lowData ? m_lowDataTts : m_normalTts) = key;
    Q_EMIT changed();
    write(lowData ? pref::ttsServiceTypeLowData.key() : pref::ttsServiceType.key(), key, true);
}

void VoiceSettingsState::setSttProvider(const QString &key, bool lowData)
{
    (lowData ? m_lowDataStt : m_normalStt) = key;
    Q_EMIT changed();
    write(lowData ? pref::sttLowDataProvider.key() : pref::sttDefaultProvider.key(), key, true);
}

void VoiceSettingsState::showTtsProviderConfig(bool lowData)
{
    const QString key = lowData ? m_lowDataTts : m_normalTts;
    // The callback receives only the engine; the signal also carries the voice, which is an empty
    // string when none is stored.
    if (m_onOpenTtsConfig)
        m_onOpenTtsConfig(key);
    else
        Q_EMIT openTtsScreen(key, currentVoice());
}

void VoiceSettingsState::showSttProviderConfig(bool lowData)
{
    const QString key = lowData ? m_lowDataStt : m_normalStt;
    switch (sttConfigAction(key, m_whisperSupported, bool(m_onOpenSttConfig))) {
    // Returned only when the third argument above was true, so the function called here is not
    // empty.
    case SttConfigAction::callback:
        m_onOpenSttConfig(key);
        break;
    case SttConfigAction::whisperScreen:
        Q_EMIT openWhisperScreen();
        break;
    case SttConfigAction::modelScreen:
        // The screen gets the normalised key, the same one on which sttConfigAction() based its
        // choice.
        Q_EMIT openSttModelScreen(SttModePreferences::normalizeProviderForPlatform(key, m_whisperSupported));
        break;
    case SttConfigAction::infoSheet:
        // The product cloud has texts of its own; the others share one pair with the key, such as
        // "openai", filled in for the provider placeholder.
        if (key == kCloud) {
            Q_EMIT infoSheetRequested(text(QStringLiteral("vovovuzSttTitle")), text(QStringLiteral("vovovuzSttBody")));
        } else {
            const i18n::Placeholders provider{{QStringLiteral("provider"), key}};
            Q_EMIT infoSheetRequested(i18n::tr(QStringLiteral("sttConfigTitle"), m_language, provider),
                                      i18n::tr(QStringLiteral("sttConfigBody"), m_language, provider));
        }
        break;
    case SttConfigAction::none:
        break;
    }
}

void VoiceSettingsState::setSpeechRate(double rate)
{
    // Rounding first keeps the shown and stored values equal: 1.26 becomes 1.3 and is written as
    // "1.3". Nothing limits the range here, so the caller's slider has to.
    m_rate = onStep(rate);
    Q_EMIT changed();
    write(pref::ttsRate.key(), decimalText(m_rate), false);
}

void VoiceSettingsState::setVolume(double volume)
{
    m_volume = onStep(volume);
    Q_EMIT changed();
    write(pref::ttsVolume.key(), decimalText(m_volume), false);
}

void VoiceSettingsState::setSilenceTimeout(double seconds)
{
    m_silenceSeconds = onStep(seconds);
    // Seconds and milliseconds are kept in step: 1.84 rounds to 1.8 and is stored as "1800".
    // Rounding instead of cutting avoids losing a millisecond when the product falls just below a
    // whole number.
    m_vad.silenceTimeoutMs = int(std::lround(m_silenceSeconds * 1000));
    Q_EMIT changed();
    write(pref::voiceVadSilenceTimeoutMs.key(), QString::number(m_vad.silenceTimeoutMs), false);
}

void VoiceSettingsState::setNoiseFloorBoost(double boost)
{
    m_vad.noiseFloorBoost = onStep(boost);
    Q_EMIT changed();
    // One fixed decimal matches the 0.1 step, so 2 is stored as "2.0".
    write(pref::vadNoiseFloorBoost.key(), QString::number(m_vad.noiseFloorBoost, 'f', 1), false);
}

void VoiceSettingsState::resetVadDefaults()
{
    m_vad = VadSessionConfig::defaults;
    // The displayed seconds are a separate member and must follow m_vad, or the slider would keep
    // its old position.
    m_silenceSeconds = m_vad.silenceTimeoutMs / 1000.0;
    Q_EMIT changed();
    auto prefs = m_context.preferences;
    if (!prefs)
        return;
    // Built like the coroutine in write(), with the store as a parameter so that it outlives the
    // page. A failure is dropped and the page goes on showing the defaults.
    [](std::shared_ptr<KeyValueStorage> prefs) -> QCoro::Task<> {
        try {
            const VadSessionConfig defaults = VadSessionConfig::defaults;
            co_await defaults.saveToStorage(prefs);
        } catch (...) {
        }
    }(prefs);
}

QString VoiceSettingsState::rateLabel(double rate) const
{
    return QString::number(rate, 'f', 2) + QLatin1Char('x');
}

QString VoiceSettingsState::volumeLabel(double volume) const
{
    // Rounded, not cut: 0.29 * 100 is slightly below 29 in binary and would otherwise show as
    // "28%".
    return QString::number(std::lround(volume * 100)) + QLatin1Char('%');
}

QString VoiceSettingsState::secondsLabel(double seconds) const
{
    return QString::number(seconds, 'f', 1) + QLatin1Char('s');
}

QString VoiceSettingsState::boostLabel(double boost) const
{
    // One decimal is enough for the step setNoiseFloorBoost() keeps: 1.5 shows as "1.5x".
    return QString::number(boost, 'f', 1) + QLatin1Char('x');
}

} // namespace zolvi
