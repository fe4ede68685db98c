#pragma once

// How the chat screen shapes a model request beyond the user's text: the reasoning effort sent
// for the selected model, web-search results added to the messages, the no-think instruction for
// on-device models, the OpenClaw session key and whether the local conversation memory supplies
// the history.
//
// The free functions are pure. ChatRequestOptionsService reads the settings, the catalogue, the
// credit balance and the account it needs through its dependencies (or the registry), and
// ConversationMemoryState is the turn engine's bookkeeping of its conversation memory.
// Everything runs on the UI thread.

#include "models/cached_credit_balance.h"
#include "models/endpoint.h"
#include "models/message.h"
#include "models/model_entry.h"
#include "models/reasoning_effort.h"
#include "models/workspace.h"
#include "services/cloud/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/vovovuz_search_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace zolvi {

class LangchainMemory;

// ---- Reasoning effort --------------------------------------------------------------------------

// The efforts a model accepts; absent (std::nullopt where it is returned) means no limit.
using ReasoningEffortSet = std::set<ReasoningEffort>;

// Every effort, none to xhigh.
const ReasoningEffortSet &allReasoningEfforts();

// The model id, lower-cased and trimmed, starts with "gpt-5", "o1", "o3" or "o4".
bool _isOpenAiReasoningModel(const QString &model);
// The model id, lower-cased and trimmed, contains "claude" and one of "claude-3-7",
// "claude-opus-4", "claude-sonnet-4", "claude-haiku-4", "claude-4".
bool _isAnthropicReasoningModel(const QString &model);

// The efforts the endpoint accepts. No endpoint: no limit. A supported-parameter list decides
// when there is one ("reasoning" or "include_reasoning": all; otherwise only none); without it
// the provider (originalProvider first) rules for "openai", "xai" and "anthropic", and any other
// provider has no limit.
std::optional<ReasoningEffortSet> _allowedReasoningEffortsForEndpoint(const std::optional<Endpoint> &endpoint);

// The nearest effort the set allows: the effort itself when allowed; none for {none}; high for
// medium and above where high is allowed, else low, else high; else the lowest allowed. An empty
// set keeps the effort.
ReasoningEffort _coerceReasoningEffortForAllowed(ReasoningEffort effort, const ReasoningEffortSet &allowed);

// The first endpoint of the catalogue (in catalogue order) whose id equals `id`; none when the
// id is blank after trimming or nothing matches.
std::optional<Endpoint> _findEndpointById(const std::vector<ModelEntry> &entries, const QString &id);

// The effort name to send for a stored effort name and the selected endpoint (none: nothing
// selected or not in the catalogue): the stored name unless the endpoint limits the efforts,
// else the name of the coerced effort (an unknown stored name counts as none).
QString reasoningEffortNameForEndpoint(const QString &storedName, const std::optional<Endpoint> &endpoint);

// ---- Providers ---------------------------------------------------------------------------------

// The provider, lower-cased and trimmed, is "local_llm".
bool _isLocalProviderId(const QString &provider);
// The name, trimmed and lower-cased, is "openclaw"; absent gives false.
bool _isOpenClawProviderName(const std::optional<QString> &name);
// Every provider but OpenClaw, whose gateway keeps the history itself, takes its history from
// the local conversation memory.
bool _usesLocalConversationMemory(const QString &provider);

// ---- Local no-think prompt ---------------------------------------------------------------------

// The system message that keeps an on-device model from thinking aloud (four lines).
extern const QString kLocalNoThinkPrompt;

// True for the local provider with an effort (absent: empty) of "none", "minimal" or "min",
// compared trimmed and lower-cased.
bool _shouldInjectLocalNoThinkPrompt(const QString &provider, const std::optional<QString> &effort);
// The messages with the no-think system message directly before the last user message (at the
// end when there is none). Unchanged when the test above is false or a message already holds
// "/no_think" (in any case), so applying it twice adds nothing.
QList<ChatMessage> _applyLocalNoThinkPrompt(const QList<ChatMessage> &messages, const QString &provider,
                                            const std::optional<QString> &effort);

// ---- OpenClaw session key ----------------------------------------------------------------------

// "vovovuz:workspace:<workspace id>:conversation:<conversation id>", each id trimmed and
// "default" when blank.
QString buildOpenClawSessionKey(const QString &conversationId, const QString &workspaceId);

// The session key for a conversation: none unless the provider is "openclaw" and the
// conversation id is not blank; the workspace id "default" when none is known.
std::optional<QString> _openClawSessionKeyForConversation(const QString &provider, const QString &conversationId,
                                                          const std::optional<QString> &workspaceId);

// ---- Web search --------------------------------------------------------------------------------

// Providers that search on their own side when the request says so ("vovovuz", "openrouter",
// compared lower-cased): their messages are never augmented here.
bool providerSearchesItself(const QString &provider);

// ---- The service -------------------------------------------------------------------------------

// What the request options read. The registry fills every member (chatRequestOptionsDependencies,
// providers/chat_service_wiring.h); tests give their own.
struct ChatRequestOptionsDependencies {
    // The user's effort once the stored setting has loaded. Throws when it cannot be had.
    std::function<QCoro::Task<ReasoningEffort>()> reasoningEffort;
    // The selected endpoint id, may be absent.
    std::function<std::optional<QString>()> selectedEndpointId;
    // The model catalogue in catalogue order. Throws when it cannot be loaded.
    std::function<QCoro::Task<std::vector<ModelEntry>>()> modelCatalogue;
    // The cached credit balance as it stands (no waiting).
    std::function<CachedCreditBalance()> cachedCreditBalance;
    // The account whose headers the web search sends; may be null.
    std::shared_ptr<AuthService> authService;
    // The web search's base address: EnvironmentConfig::baseDomain() + "/api/llm" by default.
    std::function<QString()> searchBaseUrl;
    // Turns the one-shot web-search switch on or off and stores it. May throw.
    std::function<QCoro::Task<>(bool enabled)> setWebSearchEnabled;
    // The current workspace: the registry's value when it has loaded, else the store's.
    std::function<std::optional<Workspace>()> currentWorkspace;
};

class ChatRequestOptionsService {
public:
    using Dependencies = ChatRequestOptionsDependencies;

    explicit ChatRequestOptionsService(Dependencies dependencies);


    // The effort name to send for the selected endpoint, or none. Never fails: a setting that
    // cannot be read gives none (logged), and a failed catalogue look-up gives the stored name
    // (logged).
    QCoro::Task<std::optional<QString>> _resolveReasoningEffortForSelectedEndpoint() const;

    // The messages with web-search results put into their system part, when the one-shot switch
    // is on, the provider does not search by itself and the cached balance has credits. Every
    // failure, and an empty result, gives the messages unchanged (logged). Never fails.
    QCoro::Task<QList<ChatMessage>> _maybeAugmentWithWebSearch(QList<ChatMessage> messages, QString provider,
                                                               QString query, bool enabled) const;

    // Turns the one-shot switch off and stores "false"; failures are ignored. Never fails.
    QCoro::Task<> _resetWebSearchToggle() const;

    // The session key of the conversation in the current workspace (see the free function).
    std::optional<QString> _openClawSessionKeyForConversation(const QString &provider,
                                                              const QString &conversationId) const;

    // The final messages of a request, in the documented order: web-search augmentation, then
    // the local no-think prompt for the resolved effort. Never fails.
    QCoro::Task<QList<ChatMessage>> applyRequestMessageOptions(QList<ChatMessage> messages, QString provider,
                                                               QString query, bool webSearchEnabled,
                                                               std::optional<QString> effort) const;

private:
    Dependencies m_deps;
};

// ---- Conversation memory upkeep ----------------------------------------------------------------

// The record of which conversation a conversation memory (LangchainMemory) was built for, and
// whether it must be rebuilt before the next request. The turn engine keeps one over its memory.
class ConversationMemoryState {
public:
    explicit ConversationMemoryState(std::shared_ptr<LangchainMemory> memory);

    LangchainMemory &memory() const { return *m_memory; }
    bool isDirty() const { return m_dirty; }
    const std::optional<QString> &conversationId() const { return m_conversationId; }

    // Marks the memory for rebuilding when it was built for this conversation or for none;
    // an invalidation for another conversation is ignored.
    void _invalidateConversationMemory(const QString &conversationId);

    // True when a request for the conversation must rebuild the memory first: it is dirty or
    // was built for another conversation.
    bool needsRebuild(const QString &conversationId) const;

    // Replaces the memory with the history of `sourceMessages` and records it as built, clean,
    // for the conversation. Completes without suspending.
    QCoro::Task<> _rebuildConversationMemoryFromMessages(QString conversationId, QList<Message> sourceMessages);

    // The history a memory would hold for `messages`, without touching any.
    static QCoro::Task<QList<ChatMessage>> _conversationMemoryMessagesForRequest(QString conversationId,
                                                                                QList<Message> messages);

private:
    std::shared_ptr<LangchainMemory> m_memory;
    bool m_dirty = true;
    std::optional<QString> m_conversationId;
};

} // namespace zolvi
