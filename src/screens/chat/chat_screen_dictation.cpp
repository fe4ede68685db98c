// The chat screen's dictation into the message input: the bar's switch, its session and where
// dictated text goes.
#include "screens/chat/chat_screen_state.h"

#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/dictation/dictation_insertion.h"
#include "utils/log.h"

#include <QQmlEngine>

namespace zolvi {

namespace {

// The language dictation listens for and punctuates in; empty (the engine's own guess) when
// the setting cannot be read.
QString dictationLanguage(registry::Container &container)
{
    // A failed settings read must not keep the dictation bar or an insertion from working, so it
    // is logged and answered with the empty language.
    try {
        return container.read(communicationLanguageProvider);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[ChatScreen] Communication language unavailable: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

} // namespace

// Works as a switch: called during a session it ends it, and stopDictation() then sends the
// signal, so this returns without a second one.
void ChatScreenState::startDictation()
{
    if (m_isDictating) {
        stopDictation();
        return;
    }
    m_isDictating = true;
    emit dictatingChanged();
}

void ChatScreenState::stopDictation()
{
    if (!m_isDictating)
        return;
    m_isDictating = false;
    emit dictatingChanged();
}

// An injected factory wins; otherwise one is built from the registry. That one captures the
// container's shared pointer and not this object, so it stays usable when the bar outlives the
// screen state.
DictationBarState *ChatScreenState::createDictationBar()
{
    DictationBarState::ServiceFactory make = m_deps.makeDictationService;
    if (!make) {
        std::shared_ptr<registry::Container> container = m_container;
        make = [container] {
            return DictationPlatform::makeService(container->read(preferencesStorageProvider),
                                                  container->read(providerSettingsRepositoryProvider),
                                                  container->read(authServiceProvider));
        };
    }
    auto *bar = new DictationBarState(std::move(make), dictationLanguage(*m_container));
    // The bar has no parent here, so the QML engine owns it and collects it once unreferenced; C++
    // code must not delete it.
    QQmlEngine::setObjectOwnership(bar, QQmlEngine::JavaScriptOwnership);
    bar->initAndStart();
    return bar;
}

// Changes nothing on the screen: it computes the text and caret that result from putting
// `dictated` in place of the selection and returns both. The language is read afresh on each call,
// so a changed setting counts at once.
QVariantMap ChatScreenState::dictationInsertion(const QString &current, int selectionStart, int selectionEnd,
                                                const QString &dictated) const
{
    const dictation::Insertion result = dictation::insertDictatedText(current, selectionStart, selectionEnd, dictated,
                                                                      dictationLanguage(*m_container));
    return {{QStringLiteral("text"), result.text}, {QStringLiteral("caret"), result.caret}};
}

} // namespace zolvi
