/*
 * Runs one dictation session and copies what the service reports into fields that the view rereads
 * on changed(). initAndStart() creates the service, installs its callbacks and only then
 * initializes it, so reports made during warm-up already arrive. The mute, low data and cancel
 * slots start coroutines without waiting for them. This object may be destroyed while one is
 * suspended, so a QPointer is checked after each co_await before members are touched.
 */
#include "screens/dictation/dictation_bar_state.h"

#include "utils/log.h"

#include <QPointer>

namespace zolvi {

DictationBarState::DictationBarState(ServiceFactory makeService, QString language, QObject *parent)
    : QObject(parent), m_makeService(std::move(makeService)), m_language(std::move(language))
{
}

DictationBarState::~DictationBarState()
{
    // Ends the session, clears its callbacks and releases the microphone.
    if (m_service)
        m_service->dispose();
}

QString DictationBarState::statusText() const
{
    // Nothing resets the error, so once set it hides every other status.
    if (m_errorText)
        return *m_errorText;
    if (m_runtimeState.phase == SpeechRuntimePhase::preparing)
        return m_runtimeState.statusMessage;
    if (m_isMuted)
        return QStringLiteral("Muted");
    if (m_isPaused)
        return QStringLiteral("Paused");
    if (m_speechActive)
        return QStringLiteral("Listening...");
    return QStringLiteral("Speak now");
}

QCoro::Task<> DictationBarState::initAndStart()
{
    if (m_started)
        co_return;
    // Set before the first suspension, so a second call during warm-up returns at once. It stays
    // set after a failed initialization, so that is not retried either.
    m_started = true;
    m_service = m_makeService();
    DictationService *service = m_service.get();
    // The callbacks die with the service, which dies with this state: `this` is alive whenever
    // one runs.
    service->onTranscript = [this](const QString &segment, const QString &) {
        if (!segment.trimmed().isEmpty())
            emit transcript(segment);
    };
    service->onLevel = [this](double level) {
        m_level = level;
        emit changed();
    };
    service->onSpeechActive = [this](bool active) {
        m_speechActive = active;
        emit changed();
    };
    service->onComplete = [this] {
        m_isActive = false;
        m_isPaused = true;
        emit changed();
    };
    service->onError = [this](const QString &message) {
        m_errorText = message;
        logLine(QStringLiteral("[DictationBar] Error: ") + message);
        emit changed();
    };
    service->onRuntimeState = [this](const SpeechRuntimeState &state) {
        m_runtimeState = state;
        emit changed();
    };
    QPointer<DictationBarState> self(this);
    const bool ready = co_await service->initialize();
    if (!self)
        co_return;
    if (!ready) {
        m_errorText = m_service->runtimeState().errorMessage.value_or(QStringLiteral("Failed to initialize speech recognition"));
        emit changed();
        co_return;
    }
    m_isActive = true;
    m_lowDataMode = m_service->lowDataMode();
    emit changed();
    co_await service->start(m_language);
    if (!self)
        co_return;
    // The return of start() counts as the session's end, just like onComplete. If onComplete has
    // already run, the flag is down and a second changed() is spared.
    if (m_isActive) {
        m_isActive = false;
        m_isPaused = true;
        emit changed();
    }
}

void DictationBarState::toggleMute()
{
    runToggleMute();
}

QCoro::Task<> DictationBarState::runToggleMute()
{
    if (!m_service)
        co_return;
    QPointer<DictationBarState> self(this);
    co_await m_service->toggleMute();
    if (!self)
        co_return;
    // The state is read back from the service instead of being flipped here, so the view shows
    // what the service really holds.
    m_isMuted = m_service->isMuted();
    emit changed();
}

void DictationBarState::toggleLowDataMode()
{
    runToggleLowData();
}

QCoro::Task<> DictationBarState::runToggleLowData()
{
    if (!m_service)
        co_return;
    QPointer<DictationBarState> self(this);
    const bool enabled = co_await m_service->toggleLowDataMode();
    if (!self)
        co_return;
    m_lowDataMode = enabled;
    emit changed();
}

void DictationBarState::handleCancel()
{
    runCancel();
}

QCoro::Task<> DictationBarState::runCancel()
{
    QPointer<DictationBarState> self(this);
    // Without a service there is nothing to wait for, and the close request goes out straight
    // away.
    if (m_service)
        co_await m_service->stop();
    if (self)
        emit closeRequested();
}

} // namespace zolvi
