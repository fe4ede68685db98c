/*
 * Shapes a model request in three independent strands: the reasoning effort, the message list and
 * the conversation bookkeeping. The effort strand fits the stored setting to what the selected
 * endpoint accepts and yields a name, which the message strand takes as a parameter when it
 * decides on the no-think prompt after any web-search augmentation. Free functions hold the
 * decisions, while the service methods fetch settings through injected callbacks and turn a
 * failing callback into a fallback value. The memory state is separate: it records which
 * conversation the shared memory was last loaded for, so callers ask it before a request and
 * rebuild when told to.
 */
#include "services/chat/chat_request_options.h"

#include "services/chat/conversation_memory.h"
#include "services/chat/endpoint_resolution.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

namespace {

void log(const QString &line)
{
    logLine(QStringLiteral("[ChatScreen] ") + line);
}

// Results serve comparisons only; callers pass the original spelling on. The literals they are
// compared with must therefore be lower-case and free of outer spaces.
QString normalized(const QString &text)
{
    return text.trimmed().toLower();
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool containsAny(const QString &text, std::initializer_list<const char *> parts)
{
    for (const char *part : parts) {
        if (text.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// Returned by reference to a function-local static, so it stays valid for the rest of the program.
// Comparisons with it go by value, so any set holding just none matches.
const ReasoningEffortSet &noneOnly()
{
    static const ReasoningEffortSet set{ReasoningEffort::none};
    return set;
}

} // namespace

// ---- Reasoning effort --------------------------------------------------------------------------

const ReasoningEffortSet &allReasoningEfforts()
{
    static const ReasoningEffortSet all{ReasoningEffort::none, ReasoningEffort::minimal, ReasoningEffort::low,
                                        ReasoningEffort::medium, ReasoningEffort::high, ReasoningEffort::xhigh};
    return all;
}

bool _isOpenAiReasoningModel(const QString &model)
{
    const QString id = normalized(model);
    return !id.isEmpty() && startsWithAny(id, {"gpt-5", "o1", "o3", "o4"});
}

bool _isAnthropicReasoningModel(const QString &model)
{
    const QString id = normalized(model);
    // Both tests must hold. "claude-opus-4-1" passes through "claude-opus-4", while
    // "claude-3-5-sonnet" contains "claude" but none of the listed families and is refused.
    return !id.isEmpty() && id.contains(QLatin1String("claude"))
        && containsAny(id, {"claude-3-7", "claude-opus-4", "claude-sonnet-4", "claude-haiku-4", "claude-4"});
}

std::optional<ReasoningEffortSet> _allowedReasoningEffortsForEndpoint(const std::optional<Endpoint> &endpoint)
{
    // Absent and {none} are opposites here: absent leaves the stored name untouched, while {none}
    // forces it down to none.
    if (!endpoint)
        return std::nullopt;
    // A list that is present decides even when it is empty: it then lacks both names and gives
    // none only, and the provider rules below are not reached.
    if (const auto &parameters = endpoint->supportedParameters()) {
        if (parameters->contains(QLatin1String("reasoning")) || parameters->contains(QLatin1String("include_reasoning")))
            return allReasoningEfforts();
        return noneOnly();
    }
    const QString provider = normalized(endpoint->originalProvider().value_or(endpoint->provider()));
    const QString &model = endpoint->model();
    if (provider == QLatin1String("openai"))
        return _isOpenAiReasoningModel(model) ? allReasoningEfforts() : noneOnly();
    if (provider == QLatin1String("xai")) {
        // This model takes no middle step, so a stored medium is later coerced to high and a
        // stored minimal to low.
        if (normalized(model).contains(QLatin1String("grok-3-mini")))
            return ReasoningEffortSet{ReasoningEffort::none, ReasoningEffort::low, ReasoningEffort::high};
        return noneOnly();
    }
    if (provider == QLatin1String("anthropic"))
        return _isAnthropicReasoningModel(model) ? allReasoningEfforts() : noneOnly();
    return std::nullopt;
}

ReasoningEffort _coerceReasoningEffortForAllowed(ReasoningEffort effort, const ReasoningEffortSet &allowed)
{
    if (allowed.contains(effort))
        return effort;
    if (allowed == noneOnly())
        return ReasoningEffort::none;
    const bool low = allowed.contains(ReasoningEffort::low);
    const bool high = allowed.contains(ReasoningEffort::high);
    // With {none, low, high}, medium and xhigh become high and minimal becomes low. With {none,
    // low}, xhigh falls to low because high is missing; with {high} alone, minimal is raised to
    // high because low is missing.
    if (low || high) {
        if (high
            && (effort == ReasoningEffort::medium || effort == ReasoningEffort::high || effort == ReasoningEffort::xhigh))
            return ReasoningEffort::high;
        return low ? ReasoningEffort::low : ReasoningEffort::high;
    }
    // std::set keeps the values in declaration order: the first is the lowest allowed.
    if (!allowed.empty())
        return *allowed.begin();
    return effort;
}

std::optional<Endpoint> _findEndpointById(const std::vector<ModelEntry> &entries, const QString &id)
{
    // Trimming serves the blank test only; the look-up below gets the id exactly as given.
    if (id.trimmed().isEmpty())
        return std::nullopt;
    return resolution::findEndpoint(entries, id);
}

QString reasoningEffortNameForEndpoint(const QString &storedName, const std::optional<Endpoint> &endpoint)
{
    const std::optional<ReasoningEffortSet> allowed = _allowedReasoningEffortsForEndpoint(endpoint);
    // Without a limit the name is returned unparsed, so even a name that matches no known effort
    // passes through unchanged.
    if (!allowed)
        return storedName;
    const ReasoningEffort stored = reasoningEffortFromName(storedName).value_or(ReasoningEffort::none);
    return reasoningEffortName(_coerceReasoningEffortForAllowed(stored, *allowed));
}

// ---- Providers ---------------------------------------------------------------------------------

bool _isLocalProviderId(const QString &provider)
{
    return normalized(provider) == QLatin1String("local_llm");
}

bool _isOpenClawProviderName(const std::optional<QString> &name)
{
    return name && normalized(*name) == QLatin1String("openclaw");
}

bool _usesLocalConversationMemory(const QString &provider)
{
    return !_isOpenClawProviderName(provider);
}

// ---- Local no-think prompt ---------------------------------------------------------------------

const QString kLocalNoThinkPrompt = QStringLiteral(
    "/no_think\nReturn only the final answer.\nKeep the response concise.\nDo not output <think> tags.");

bool _shouldInjectLocalNoThinkPrompt(const QString &provider, const std::optional<QString> &effort)
{
    if (!_isLocalProviderId(provider))
        return false;
    // An absent effort becomes an empty string, which matches none of the three names. Unknown is
    // thus not treated as "none", and no prompt is added.
    const QString value = normalized(effort.value_or(QString()));
    return value == QLatin1String("none") || value == QLatin1String("minimal") || value == QLatin1String("min");
}

QList<ChatMessage> _applyLocalNoThinkPrompt(const QList<ChatMessage> &messages, const QString &provider,
                                            const std::optional<QString> &effort)
{
    if (!_shouldInjectLocalNoThinkPrompt(provider, effort))
        return messages;
    // Messages of all roles are searched, so "/no_think" typed by the user also counts and
    // suppresses the system message.
    for (const ChatMessage &message : messages) {
        if (message.content.toLower().contains(QLatin1String("/no_think")))
            return messages;
    }
    qsizetype lastUser = -1;
    // Walks backwards to find the latest user turn. The index is signed, so the loop can run past
    // 0 and end with lastUser still -1, also for an empty list.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (normalized(messages[i].role) == QLatin1String("user")) {
            lastUser = i;
            break;
        }
    }
    QList<ChatMessage> out = messages;
    const ChatMessage noThink{QStringLiteral("system"), kLocalNoThinkPrompt};
    if (lastUser < 0)
        out.append(noThink);
    else
        out.insert(lastUser, noThink);
    return out;
}

// ---- OpenClaw session key ----------------------------------------------------------------------

QString buildOpenClawSessionKey(const QString &conversationId, const QString &workspaceId)
{
    // For a conversation id " 42 " and a blank workspace id the key is
    // "vovovuz:workspace:default:conversation:42".
    auto orDefault = [](const QString &id) {
        const QString trimmed = id.trimmed();
        return trimmed.isEmpty() ? QStringLiteral("default") : trimmed;
    };
    return QStringLiteral("vovovuz:workspace:") + orDefault(workspaceId) + QStringLiteral(":conversation:")
        + orDefault(conversationId);
}

std::optional<QString> _openClawSessionKeyForConversation(const QString &provider, const QString &conversationId,
                                                          const std::optional<QString> &workspaceId)
{
    if (!_isOpenClawProviderName(provider) || conversationId.trimmed().isEmpty())
        return std::nullopt;
    return buildOpenClawSessionKey(conversationId.trimmed(), workspaceId.value_or(QStringLiteral("default")));
}

// ---- Web search --------------------------------------------------------------------------------

bool providerSearchesItself(const QString &provider)
{
    const QString id = provider.toLower();
    return id == QLatin1String("vovovuz") || id == QLatin1String("openrouter");
}

// ---- The service -------------------------------------------------------------------------------

ChatRequestOptionsService::ChatRequestOptionsService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

QCoro::Task<std::optional<QString>> ChatRequestOptionsService::_resolveReasoningEffortForSelectedEndpoint() const
{
    // Copies: the caller may let go of the service while a step is awaited.
    const Dependencies deps = m_deps;
    QString storedName;
    try {
        // This step has its own try block because its failure leaves no name to fall back on,
        // whereas a failure in the later steps can still return the stored name.
        const ReasoningEffort effort = co_await deps.reasoningEffort();
        storedName = reasoningEffortName(effort);
    } catch (...) {
        log(QStringLiteral("Reasoning effort unavailable: ") + currentErrorText());
        co_return std::nullopt;
    }

    std::optional<QString> result = storedName;
    try {
        const std::optional<QString> selected = deps.selectedEndpointId();
        if (selected && !selected->trimmed().isEmpty()) {
            const std::vector<ModelEntry> catalogue = co_await deps.modelCatalogue();
            // A selected id missing from the catalogue gives no endpoint, hence no limit, and the
            // stored name comes back unchanged.
            result = reasoningEffortNameForEndpoint(storedName, _findEndpointById(catalogue, *selected));
        }
    } catch (...) {
        log(QStringLiteral("Failed to resolve reasoning support: ") + currentErrorText());
        result = storedName;
    }
    co_return result;
}

QCoro::Task<QList<ChatMessage>> ChatRequestOptionsService::_maybeAugmentWithWebSearch(QList<ChatMessage> messages,
                                                                                      QString provider, QString query,
                                                                                      bool enabled) const
{
    if (!enabled || providerSearchesItself(provider))
        co_return messages;

    const Dependencies deps = m_deps;
    std::optional<CachedCreditBalance> balance;
    try {
        balance = deps.cachedCreditBalance();
    } catch (...) {
        // A balance that cannot be read is no balance.
    }
    // Checked before any search is started, so an account without credits causes no request. A
    // balance read that threw left the optional empty and ends here too.
    if (!balance || !balance->supportsBalance || balance->credits <= 0) {
        log(QStringLiteral("Web search disabled: no VovovUZ balance."));
        co_return messages;
    }

    std::optional<QString> failure;
    QList<ChatMessage> augmented;
    try {
        // The search object and the copied dependencies live in the coroutine frame, so both
        // outlast the wait for the results.
        const VovovUZSearchService search(deps.searchBaseUrl().trimmed(), deps.authService);
        const QList<VovovUZSearchResult> results = co_await search.search(query);
        if (results.isEmpty()) {
            log(QStringLiteral("Web search returned no results; skipping augmentation."));
            co_return messages;
        }
        // The messages are passed on without being moved, because the failure path below still has
        // to return them.
        augmented = buildSearchAugmentedMessages(messages, query, results);
        log(QStringLiteral("Web search applied with %1 results.").arg(results.size()));
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        log(QStringLiteral("Web search failed, falling back to direct LLM: ") + *failure);
        co_return messages;
    }
    co_return augmented;
}

QCoro::Task<> ChatRequestOptionsService::_resetWebSearchToggle() const
{
    // The copy keeps the callback itself alive while the task it returned is awaited, even if the
    // service is destroyed meanwhile.
    const Dependencies deps = m_deps;
    try {
        co_await deps.setWebSearchEnabled(false);
    } catch (...) {
    }
}

std::optional<QString> ChatRequestOptionsService::_openClawSessionKeyForConversation(const QString &provider,
                                                                                     const QString &conversationId) const
{
    // Tested before the workspace is read, so other providers do not trigger that look-up. The
    // free function repeats the test for its direct callers.
    if (!_isOpenClawProviderName(provider) || conversationId.trimmed().isEmpty())
        return std::nullopt;
    std::optional<QString> workspaceId;
    try {
        if (const std::optional<Workspace> workspace = m_deps.currentWorkspace())
            workspaceId = workspace->id();
    } catch (...) {
        // No workspace to be had: the key names the default one.
    }
    // The zolvi:: qualifier is required: inside the class the member of the same name hides the
    // free function, and the three-argument call would not compile.
    return zolvi::_openClawSessionKeyForConversation(provider, conversationId, workspaceId);
}

QCoro::Task<QList<ChatMessage>> ChatRequestOptionsService::applyRequestMessageOptions(QList<ChatMessage> messages,
                                                                                      QString provider, QString query,
                                                                                      bool webSearchEnabled,
                                                                                      std::optional<QString> effort) const
{
    // Search comes first so that the no-think step sees the final list, both when looking for
    // "/no_think" and when locating the last user message. The provider is copied rather than
    // moved because the second step needs it again.
    const QList<ChatMessage> searched =
        co_await _maybeAugmentWithWebSearch(std::move(messages), provider, std::move(query), webSearchEnabled);
    co_return _applyLocalNoThinkPrompt(searched, provider, effort);
}

// ---- Conversation memory upkeep ----------------------------------------------------------------

ConversationMemoryState::ConversationMemoryState(std::shared_ptr<LangchainMemory> memory)
    : m_memory(std::move(memory))
{
}

void ConversationMemoryState::_invalidateConversationMemory(const QString &conversationId)
{
    // Built for "a", an invalidation of "b" can be ignored safely: a request for "b" rebuilds
    // anyway because the ids differ.
    if (!m_conversationId || *m_conversationId == conversationId)
        m_dirty = true;
}

bool ConversationMemoryState::needsRebuild(const QString &conversationId) const
{
    // An absent id compares unequal to any string, so a memory that was not yet built also asks
    // for a rebuild.
    return m_dirty || m_conversationId != conversationId;
}

QCoro::Task<> ConversationMemoryState::_rebuildConversationMemoryFromMessages(QString conversationId,
                                                                             QList<Message> sourceMessages)
{
    // The record changes only after the load has finished. If the load throws, id and flag keep
    // their old values, and a conversation that needed a rebuild still does.
    co_await m_memory->loadFromMessageList(std::move(sourceMessages));
    m_conversationId = std::move(conversationId);
    m_dirty = false;
}

QCoro::Task<QList<ChatMessage>> ConversationMemoryState::_conversationMemoryMessagesForRequest(QString,
                                                                                              QList<Message> messages)
{
    // The history depends on the given messages alone, so the conversation id goes unused and
    // neither the shared memory nor its dirty flag changes.
    co_return LangchainMemory::messagesFromMessageList(messages);
}

} // namespace zolvi
