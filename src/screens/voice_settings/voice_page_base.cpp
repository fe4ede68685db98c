/*
 * Decides when a voice picker loads and supplies its language and translated texts. A settings
 * shell or the application hands over registry and language through attach(), where the derived
 * page takes the registry in useRegistry(). startIfReady() then calls start() once the view is
 * complete and the inputs are in place. Later language changes from the source arrive through
 * setLanguage().
 */
#include "screens/voice_settings/voice_page_base.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/root_app_state.h"
#include "screens/settings/settings_screen_state.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

// Any exception becomes null, so voice engines can be set up without an account service.
std::shared_ptr<AuthService> optionalAuthService(registry::Container &container)
{
    try {
        return container.read(authServiceProvider);
    } catch (...) {
        return nullptr;
    }
}

VoicePageBase::VoicePageBase(QStringList textKeys, QString language, QObject *parent)
    : QObject(parent)
    , m_textKeys(std::move(textKeys))
    , m_language(language.isEmpty() ? QStringLiteral("system") : std::move(language))
{
}

VoicePageBase::~VoicePageBase() = default;

// Ignored once a source has attached. m_embedded is set before attach(), whose signal makes views
// read it.
void VoicePageBase::setShell(SettingsScreenState *shell)
{
    if (m_attached || !shell || !shell->container())
        return;
    m_shell = shell;
    m_embedded = true;
    connect(shell, &SettingsScreenState::languageChanged, this, [this] { setLanguage(m_shell->language()); });
    attach(*shell->container(), shell->language());
}

void VoicePageBase::setApp(RootAppState *app)
{
    if (m_attached || !app || !app->container())
        return;
    m_app = app;
    connect(app, &RootAppState::changed, this, [this] { setLanguage(m_app->appLocale()); });
    attach(*app->container(), app->appLocale());
}

void VoicePageBase::attach(registry::Container &container, const QString &language)
{
    setLanguage(language);
    // On failure m_attached stays false, so start() is not reached, and loading is switched off to
    // keep the view from waiting.
    try {
        useRegistry(container);
        m_attached = true;
    } catch (...) {
        logLine(m_logTag + QStringLiteral("Could not open: ") + currentErrorText());
        setLoading(false);
    }
    Q_EMIT attached();
    startIfReady();
}

void VoicePageBase::setEmbedded(bool embedded)
{
    if (embedded == m_embedded || m_shell)
        return;
    m_embedded = embedded;
    Q_EMIT attached();
}

QVariantMap VoicePageBase::texts() const
{
    QVariantMap texts;
    for (const QString &key : m_textKeys)
        texts.insert(key, text(key));
    return texts;
}

void VoicePageBase::goBack()
{
    if (m_shell)
        m_shell->back();
}

void VoicePageBase::componentComplete()
{
    m_complete = true;
    startIfReady();
}

// m_started is set before start() and not reset, so signals raised during the load cannot start it
// again.
void VoicePageBase::startIfReady()
{
    if (m_complete && m_attached && !m_started && readyToStart()) {
        m_started = true;
        start();
    }
}

void VoicePageBase::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT changed();
}

// Empty and "system" count as the same language, so switching between them sends no signal.
void VoicePageBase::setLanguage(const QString &language)
{
    const QString value = language.isEmpty() ? QStringLiteral("system") : language;
    if (value == m_language)
        return;
    m_language = value;
    Q_EMIT textsChanged();
}

QString VoicePageBase::text(const QString &key) const
{
    return i18n::tr(key, m_language);
}

} // namespace zolvi
