/*
 * Speaks and synthesizes text through the system speech facility, offering just the voices whose
 * names are on the allow-list. The public calls first go through _ensureInitialized, which sets
 * m_isInitialized; stop and disposal read that flag instead of initialising. Speech and synthesis
 * then push the stored rate, volume and pitch to the facility, pick the voice, and start the job,
 * in that order. getAvailableVoices fills m_cachedVoices, which _setVoice uses to find a voice's
 * locale and getVoiceMetadata turns into display records. Exceptions from the facility or storage
 * are logged or put into the returned text, and callers get false, an empty result or that text.
 */
#include "services/speech/tts_os_native_service.h"

#include "config/device_info.h"
#include "config/system_voices.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/system_speech.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace zolvi {

namespace {

// Has no trailing space, so each message appended to it begins with one.
const QString kTag = QStringLiteral("[TTSOSNativeService]");

double parsedOrOne(const std::optional<QString> &text)
{
    if (!text)
        return 1.0;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok ? value : 1.0;
}

// Compares the whole name, case included. A map without a "name" is looked up as an empty string.
bool isAllowed(const QVariantMap &voice)
{
    return allowedSystemVoiceNames().contains(voice.value(QStringLiteral("name")).toString());
}

// Keys are lower case with a hyphen, because _formatLanguageDisplay normalises to that form before
// the lookup. A new entry written as "en_US" would not be found.
const QHash<QString, QString> &languageDisplayTable()
{
    static const QHash<QString, QString> table{
        {"en", "English"}, {"en-us", "English (US)"}, {"en-gb", "English (UK)"}, {"en-au", "English (Australia)"},
        {"es", "Spanish"}, {"es-es", "Spanish (Spain)"}, {"es-mx", "Spanish (Mexico)"}, {"fr", "French"},
        {"fr-fr", "French (France)"}, {"fr-ca", "French (Canada)"}, {"de", "German"}, {"de-de", "German (Germany)"},
        {"it", "Italian"}, {"it-it", "Italian (Italy)"}, {"pt", "Portuguese"}, {"pt-br", "Portuguese (Brazil)"},
        {"pt-pt", "Portuguese (Portugal)"}, {"zh", "Chinese"}, {"zh-cn", "Chinese (Simplified)"},
        {"zh-tw", "Chinese (Traditional)"}, {"ja", "Japanese"}, {"ja-jp", "Japanese (Japan)"}, {"ko", "Korean"},
        {"ko-kr", "Korean (Korea)"}, {"ru", "Russian"}, {"ru-ru", "Russian (Russia)"}, {"ar", "Arabic"},
        {"hi", "Hindi"}, {"sv", "Swedish"}, {"sv-se", "Swedish (Sweden)"}, {"da", "Danish"},
        {"da-dk", "Danish (Denmark)"}, {"fi", "Finnish"}, {"fi-fi", "Finnish (Finland)"}, {"no", "Norwegian"},
        {"nb", "Norwegian"}, {"nl", "Dutch"}, {"nl-nl", "Dutch (Netherlands)"}, {"pl", "Polish"},
        {"pl-pl", "Polish (Poland)"}, {"tr", "Turkish"}, {"tr-tr", "Turkish (Turkey)"}};
    return table;
}

// "en_US" or "en" from a match of the language pattern; none without a match.
std::optional<QString> languageFromName(const QString &name)
{
    // The word boundaries keep the two letters from matching inside a longer word: in
    // "com.apple.voice.compact.en-US.Samantha" the first match is "en-US", not part of "com". The
    // pattern is case-sensitive, lower case for the language and upper case for the region, so
    // "EN-us" doesn't match.
    static const QRegularExpression pattern(QStringLiteral("\\b([a-z]{2})[-_]?([A-Z]{2})?\\b"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    // Group 2 is empty when there is no region, so "en" stays "en", while "en-US", "en_US" and
    // "enUS" become "en_US".
    return match.captured(2).isEmpty() ? match.captured(1) : match.captured(1) + QLatin1Char('_') + match.captured(2);
}

} // namespace

// speech may be null on a platform without the facility. That is accepted here and turns into a
// failed initialisation on first use.
TTSOSNativeService::TTSOSNativeService(std::shared_ptr<KeyValueStorage> storage, std::shared_ptr<SystemSpeech> speech,
                                       TTSPlatform platform)
    : m_storage(std::move(storage))
    , m_speech(std::move(speech))
    , m_platform(std::move(platform))
{
}

TTSOSNativeService::SpeechSettings TTSOSNativeService::settingsFor(const std::optional<QString> &rate,
                                                                   const std::optional<QString> &volume,
                                                                   const std::optional<QString> &pitch)
{
    // A stored rate of "1.5" reaches the facility as 0.39 * 1.5 = 0.585, and a missing rate as
    // 0.39.
    return {kSystemSpeechRateConstant * parsedOrOne(rate), parsedOrOne(volume), parsedOrOne(pitch)};
}

// Splits on runs of underscores, hyphens and white space and joins with single spaces, so
// "ava_PREMIUM--voice" becomes "Ava Premium Voice". A separator at either end leaves an empty
// piece, which comes back as a space at that end.
QString TTSOSNativeService::_capitalizeWords(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const QRegularExpression separators(QStringLiteral("[_\\-\\s]+"));
    QStringList pieces = text.split(separators);
    for (QString &piece : pieces) {
        if (!piece.isEmpty())
            piece = piece.left(1).toUpper() + piece.mid(1).toLower();
    }
    return pieces.join(QLatin1Char(' '));
}

// "en_US" is looked up as "en-us" and gives "English (US)". A code that isn't in the table comes
// back in upper case with its own separator, so "th_TH" gives "TH_TH".
QString TTSOSNativeService::_formatLanguageDisplay(const QString &code)
{
    QString key = code;
    key.replace(QLatin1Char('_'), QLatin1Char('-'));
    return languageDisplayTable().value(key.toLower(), code.toUpper());
}

// Derives the display fields from the locale where there is one, and from the shape of the name
// otherwise. Dotted names give their last part as display name, hyphenated names starting with a
// two-letter part give a variant plus language, and other names are shown unchanged. For
// "com.apple.voice.compact.en-US.Samantha" with locale "en-US" the result is "Samantha", "en_US"
// and "English (US)".
QVariantMap TTSOSNativeService::_parseVoiceInfo(const QString &name, const QString &locale)
{
    QString languageCode;
    // Doubles as a marker for "no locale given": the check near the end replaces it once a code
    // has been found in the name.
    QString languageDisplay = QStringLiteral("System Voice");
    if (!locale.isEmpty()) {
        // Codes are returned with an underscore, whichever separator the locale uses. A locale
        // given by the facility takes precedence over anything read from the name, since the later
        // steps fill languageCode only while it is empty.
        languageCode = QString(locale).replace(QLatin1Char('-'), QLatin1Char('_'));
        languageDisplay = _formatLanguageDisplay(locale);
    }
    QString displayName = name;
    if (name.contains(QLatin1Char('.'))) {
        displayName = _capitalizeWords(name.split(QLatin1Char('.')).last());
        if (languageCode.isEmpty())
            languageCode = languageFromName(name).value_or(QString());
    } else if (name.contains(QLatin1Char('-'))) {
        const QStringList pieces = name.split(QLatin1Char('-'));
        // The two-letter first piece is what marks a language prefix. A name such as "Anna-Maria"
        // fails this test and keeps its own text as display name.
        if (pieces.size() >= 2 && pieces.first().size() == 2) {
            const QString lang = pieces.at(0).toLower();
            const QString region = pieces.at(1).toUpper();
            static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
            // The region counts only if it is two letters: "en-us-x-iom-network" gives "en_US",
            // but "es-419-x-abc" gives just "es".
            if (languageCode.isEmpty())
                languageCode = region.size() == 2 && twoLetters.match(region).hasMatch() ? lang + QLatin1Char('_') + region
                                                                                         : lang;
            QString variant;
            static const QStringList skipped{"x", "local", "network", "sfg", "afp"};
            // Takes the first piece after language and region that has at least three characters
            // and isn't on the skip list. "en-us-x-iom-network" skips "x" and yields "iom", shown
            // as "Iom (en_US)"; "en-us-x-sfg-local" has no such piece and becomes "Voice (en_US)".
            for (qsizetype i = 2; i < pieces.size() && variant.isEmpty(); ++i) {
                if (!skipped.contains(pieces.at(i)) && pieces.at(i).size() >= 3)
                    variant = pieces.at(i);
            }
            displayName = variant.isEmpty() ? QStringLiteral("Voice (") + languageCode + QLatin1Char(')')
                                            : _capitalizeWords(variant) + QStringLiteral(" (") + languageCode + QLatin1Char(')');
        }
    }
    // Last resort for names that gave no code so far. A plain "Samantha" has no match and gets
    // "unknown", so without a locale the code still ends up non-empty.
    if (languageCode.isEmpty() && locale.isEmpty())
        languageCode = languageFromName(name).value_or(QStringLiteral("unknown"));
    // Reached with the marker when the locale was empty: the "en_US" taken from
    // "en-us-x-iom-network" now becomes "English (US)".
    if (languageDisplay == QLatin1String("System Voice") && !languageCode.isEmpty())
        languageDisplay = _formatLanguageDisplay(languageCode);
    return {{QStringLiteral("displayName"), displayName}, {QStringLiteral("languageCode"), languageCode},
            {QStringLiteral("languageDisplay"), languageDisplay}};
}

// Returns at once after the first success. After a failure the flag is cleared again, so the next
// call makes a new attempt.
QCoro::Task<bool> TTSOSNativeService::_ensureInitialized()
{
    if (m_isInitialized)
        co_return true;
    // Keeps the object alive while the coroutine is suspended, since the caller may drop its last
    // reference meanwhile. The object must therefore be owned by a shared_ptr. The other
    // coroutines that suspend do the same.
    auto self = shared_from_this();
    // Set first: calls that arrive meanwhile see the service as initialised.
    m_isInitialized = true;
    try {
        // Nothing suspends between setting the flag and this check, so other coroutines on this
        // thread don't find the flag set while m_speech is null. stop and disposeEngine rely on
        // that when they use m_speech after testing just the flag.
        if (!m_speech)
            throw UnsupportedError(QStringLiteral("No system speech on this platform"));
        // Storage errors are handled inside this call, so unreadable settings don't make
        // initialisation fail.
        co_await _applyTtsSettings();
        logLine(kTag + QStringLiteral(" Initialized: true"));
        co_return true;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Failed to initialize: ") + errorText(error));
        m_isInitialized = false;
        co_return false;
    }
}

// Runs before each job so that a changed preference takes effect without a restart. An exception
// is logged and swallowed, and the job goes on with whatever the facility had been given before.
QCoro::Task<> TTSOSNativeService::_applyTtsSettings()
{
    auto self = shared_from_this();
    try {
        // All three values are read before the first setter runs, so a failing read changes none
        // of them.
        const std::optional<QString> rate = co_await m_storage->read(pref::ttsRate.key());
        const std::optional<QString> volume = co_await m_storage->read(pref::ttsVolume.key());
        const std::optional<QString> pitch = co_await m_storage->read(QStringLiteral("tts_pitch"));
        const SpeechSettings settings = settingsFor(rate, volume, pitch);
        m_speech->setSpeechRate(settings.rate);
        // Dividing by the constant recovers the user's own factor for the log: 0.585 is logged
        // together with 1.5.
        logLine(kTag + QStringLiteral(" Set speech rate: %1 (settings: %2, constant: %3)")
                           .arg(settings.rate).arg(settings.rate / kSystemSpeechRateConstant).arg(kSystemSpeechRateConstant));
        m_speech->setVolume(settings.volume);
        logLine(kTag + QStringLiteral(" Set volume: %1").arg(settings.volume));
        m_speech->setPitch(settings.pitch);
        logLine(kTag + QStringLiteral(" Set pitch: %1").arg(settings.pitch));
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error applying TTS settings: ") + errorText(error));
    }
}

// Queries the facility on each call and replaces the cache with the allowed voices, in the order
// received. On an error the caller gets an empty list, but the earlier cache stays in place.
QCoro::Task<QStringList> TTSOSNativeService::getAvailableVoices()
{
    auto self = shared_from_this();
    try {
        if (!co_await _ensureInitialized())
            co_return QStringList();
        const QVariantList items = co_await m_speech->getVoices();
        QList<QVariantMap> kept;
        for (const QVariant &item : items) {
            // An item may be a map or a bare name. A bare name is wrapped in a map with an empty
            // locale, so the code that reads the cache can count on one shape.
            QVariantMap voice = item.typeId() == QMetaType::QVariantMap
                ? item.toMap()
                : QVariantMap{{QStringLiteral("name"), item.toString()}, {QStringLiteral("locale"), QString()}};
            if (isAllowed(voice))
                kept.append(voice);
        }
        // Assigned in one step after the filtering, so a failed query can't leave a half-filled
        // cache.
        m_cachedVoices = kept;
        QStringList names;
        for (const QVariantMap &voice : kept) {
            const QString name = voice.value(QStringLiteral("name")).toString();
            if (!name.isEmpty())
                names.append(name);
        }
        co_return names;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" getAvailableVoices error: ") + errorText(error));
        co_return QStringList();
    }
}

// Looks up the locale belonging to the name and hands both to the facility. Errors are logged and
// not reported, so the caller goes on to speak even if the voice could not be set.
QCoro::Task<> TTSOSNativeService::_setVoice(QString voice)
{
    auto self = shared_from_this();
    try {
        // An empty cache means no query has succeeded yet or no voice passed the allow-list; in
        // the second case each call queries again.
        if (m_cachedVoices.isEmpty())
            co_await getAvailableVoices();
        // Fallback for a name that isn't in the cache: it is still sent, with an empty locale.
        QVariantMap chosen{{QStringLiteral("name"), voice}, {QStringLiteral("locale"), QString()}};
        for (const QVariantMap &cached : m_cachedVoices) {
            if (cached.value(QStringLiteral("name")).toString() == voice) {
                chosen = cached;
                break;
            }
        }
        const QVariantMap sent{{QStringLiteral("name"), chosen.value(QStringLiteral("name"), voice).toString()},
                               {QStringLiteral("locale"), chosen.value(QStringLiteral("locale")).toString()}};
        logLine(kTag + QStringLiteral(" Setting voice: {name: %1, locale: %2}")
                           .arg(sent.value(QStringLiteral("name")).toString(), sent.value(QStringLiteral("locale")).toString()));
        m_speech->setVoice(sent);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" _setVoice error: ") + errorText(error));
    }
}

// Returns true when the facility answers 1, and false for another result, a failed initialisation
// or an exception. Settings and voice go first, because they have to be in place when the speaking
// starts.
QCoro::Task<bool> TTSOSNativeService::speak(QString text, std::optional<QString> voice)
{
    auto self = shared_from_this();
    logLine(kTag + QStringLiteral(" speak called with text length: %1").arg(text.size()));
    try {
        if (!co_await _ensureInitialized()) {
            logLine(kTag + QStringLiteral(" Failed to initialize native service"));
            co_return false;
        }
        logLine(kTag + QStringLiteral(" Calling the system speech facility to speak"));
        co_await _applyTtsSettings();
        if (voice)
            co_await _setVoice(*voice);
        // Must come before speak: it makes the awaited result arrive at the end of playback
        // instead of at its start.
        m_speech->awaitSpeakCompletion(true);
        const int result = co_await m_speech->speak(text);
        logLine(kTag + QStringLiteral(" Speak completed (actual playback finished): %1").arg(result));
        co_return result == 1;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" speak error: ") + errorText(error));
        co_return false;
    }
}

// Writes the speech to a new session file and returns its path. The metadata argument is ignored.
// Nothing here deletes the file after a success, so it is left to the caller and the
// temporary-file manager.
QCoro::Task<std::optional<QString>> TTSOSNativeService::synthesize(QString text, std::optional<QString> voice,
                                                                   std::optional<OrderedJson>)
{
    auto self = shared_from_this();
    logLine(kTag + QStringLiteral(" synthesize called with text length: %1").arg(text.size()));
    try {
        if (!co_await _ensureInitialized()) {
            logLine(kTag + QStringLiteral(" Failed to initialize native service"));
            co_return std::nullopt;
        }
        if (!m_platform.tempFiles)
            throw StateError(QStringLiteral("No temporary-file manager"));
        const QString path = co_await m_platform.tempFiles->createSessionFile(QStringLiteral(".wav"), QStringLiteral("tts_native"),
                                                                              QStringLiteral("tts"));
        logLine(kTag + QStringLiteral(" Calling the system speech facility to synthesize"));
        logLine(kTag + QStringLiteral(" Output path: ") + path);
        co_await _applyTtsSettings();
        if (voice)
            co_await _setVoice(*voice);
        const int result = co_await m_speech->synthesizeToFile(text, path);
        // Both conditions count: a result of 1 without a file on disk is treated as a failure, so
        // a returned path pointed to an existing file at this moment.
        if (result == 1 && QFileInfo::exists(path)) {
            logLine(kTag + QStringLiteral(" Synthesis successful: ") + path);
            co_return path;
        }
        logLine(kTag + QStringLiteral(" Synthesis failed or file not created"));
        co_return std::nullopt;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" synthesize error: ") + errorText(error));
        co_return std::nullopt;
    }
}

// Does nothing before initialisation, when m_speech may be null. It has no suspension point, hence
// no reference to itself.
QCoro::Task<> TTSOSNativeService::stop()
{
    if (!m_isInitialized)
        co_return;
    try {
        m_speech->stop();
        logLine(kTag + QStringLiteral(" Stopped playback"));
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" stop error: ") + errorText(error));
    }
}

QCoro::Task<> TTSOSNativeService::disposeEngine()
{
    if (m_isInitialized) {
        try {
            m_speech->stop();
        } catch (const std::exception &error) {
            logLine(kTag + QStringLiteral(" Error during disposal: ") + errorText(error));
        }
    }
    // Cleared even if stopping threw, so later use initialises again and reapplies the settings.
    m_isInitialized = false;
    co_return;
}

// Refreshes the cache and builds one new record per cached voice. If the refresh fails inside
// getAvailableVoices, the records come from the previous cache.
QCoro::Task<QList<TTSVoiceRef>> TTSOSNativeService::getVoiceMetadata()
{
    auto self = shared_from_this();
    QList<TTSVoiceRef> records;
    try {
        co_await getAvailableVoices();
        // The loop has no co_await, so no other coroutine can replace the cache during the
        // iteration.
        for (const QVariantMap &voice : m_cachedVoices) {
            const QString id = voice.value(QStringLiteral("name")).toString();
            const QString locale = voice.value(QStringLiteral("locale")).toString();
            const QVariantMap info = _parseVoiceInfo(id, locale);
            auto record = std::make_shared<TTSVoiceMetadata>();
            // The id is the facility's unchanged name, because _setVoice matches on exactly that
            // text; the derived display name would not be found.
            record->id = id;
            record->name = info.value(QStringLiteral("displayName")).toString();
            record->language = info.value(QStringLiteral("languageCode")).toString();
            record->languageDisplay = info.value(QStringLiteral("languageDisplay")).toString();
            record->requiresDownload = false;
            record->isInstalled = true;
            record->metadata = OrderedJson{{"source", "os_native"}, {"runtimeDiscovered", true},
                                           {"locale", json::toStd(locale)}, {"originalId", json::toStd(id)}};
            records.append(record);
        }
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" getVoiceMetadata error: ") + errorText(error));
        // A failure part-way yields an empty list, not a partial one.
        records.clear();
    }
    co_return records;
}

QCoro::Task<QString> TTSOSNativeService::probeAvailability()
{
    auto self = shared_from_this();
    try {
        // The result is ignored on purpose of the answer: the text depends on whether a facility
        // exists, which is tested next.
        co_await _ensureInitialized();
        if (!m_speech)
            co_return QStringLiteral("OS-native TTS: no system speech facility on this platform");
        co_return QStringLiteral("OS-native TTS available via ") + m_speech->engineName() + QStringLiteral(" (macos)");
    } catch (const std::exception &error) {
        co_return QStringLiteral("OS-native TTS probe failed: ") + errorText(error);
    }
}

// Gathers a readable report without speaking; testText contributes just its length.
QCoro::Task<QString> TTSOSNativeService::getDiagnosticInfo(QString testText)
{
    auto self = shared_from_this();
    QStringList lines{QStringLiteral("TTSOSNativeService Diagnostics"),
                      QStringLiteral("Platform: macos ") + platform::deviceMeta().osVersion,
                      QStringLiteral("Timestamp: ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs)};
    // Probing comes before the next line, since it attempts the initialisation whose outcome that
    // line reports.
    lines << QStringLiteral("Availability: ") + co_await probeAvailability();
    lines << QStringLiteral("Initialized: ") + (m_isInitialized ? QStringLiteral("true") : QStringLiteral("false"));
    const QStringList voices = co_await getAvailableVoices();
    lines << QStringLiteral("Available voices: %1").arg(voices.size());
    if (!voices.isEmpty())
        lines << QStringLiteral("Sample voices: ") + voices.mid(0, 5).join(QStringLiteral(", "));
    lines << QStringLiteral("Test text length: %1 characters").arg(testText.size());
    co_return lines.join(QLatin1Char('\n'));
}

// System voices need no loading, so the voice id is ignored and preparing means initialising.
QCoro::Task<bool> TTSOSNativeService::preloadVoice(std::optional<QString>)
{
    auto self = shared_from_this();
    co_return co_await _ensureInitialized();
}

// A preview is ordinary speech with the given voice, so the stored rate, volume and pitch apply to
// it too.
QCoro::Task<bool> TTSOSNativeService::playVoicePreview(QString voiceId, QString text)
{
    auto self = shared_from_this();
    logLine(kTag + QStringLiteral(" Playing preview for voice: ") + voiceId);
    const std::optional<QString> voice = voiceId;
    co_return co_await speak(text, voice);
}

} // namespace zolvi
