/*
 * Remembers the stored text that could not be read and gets a copy of it under a backup key before
 * a save overwrites it. Loading goes through keepUnreadableAside(), which logs a failed copy and
 * carries on; saving goes through keepAsideBeforeReplacing(), which lets the failure out to stop
 * the write. Both record the result with setProblem(), where an empty backup key stands for a copy
 * that failed.
 */
#include "storage/guarded_json_slot.h"

#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

GuardedSlotCore::GuardedSlotCore(std::shared_ptr<KeyValueStorage> store, QString storageKey,
                                 QString unreadableLogPrefix, std::function<void()> problemChanged)
    : store(std::move(store))
    , storageKey(std::move(storageKey))
    , m_unreadableLogPrefix(std::move(unreadableLogPrefix))
    , m_problemChanged(std::move(problemChanged))
{
}

void GuardedSlotCore::clearProblem()
{
    setProblem(std::nullopt, QString());
}

void GuardedSlotCore::setProblem(std::optional<UnreadableStoredValue> problem, QString text)
{
    // Updated even when the problem compares equal: after two failed copies the key and empty
    // backup key match, yet the text may differ, and a retry must copy the newer one.
    m_unreadableText = std::move(text);
    if (m_problem == problem)
        return;
    // Assigned before the callback, so a listener that asks for problem() sees the new state.
    m_problem = std::move(problem);
    m_problemChanged();
}

void GuardedSlotCore::logKeptAside(const QString &backupKey) const
{
    logLine(m_unreadableLogPrefix + QStringLiteral("kept aside as ") + backupKey);
}

QCoro::Task<> GuardedSlotCore::keepUnreadableAside(std::shared_ptr<GuardedSlotCore> core, QString text)
{
    if (core->m_problem && core->m_problem->keptAside() && core->m_unreadableText == text)
        co_return;
    try {
        const QString backupKey = co_await keepUnreadableValueAside(core->store, core->storageKey, text);
        core->setProblem(UnreadableStoredValue{core->storageKey, backupKey}, text);
        core->logKeptAside(backupKey);
    } catch (...) {
        core->setProblem(UnreadableStoredValue{core->storageKey, QString()}, text);
        logLine(core->m_unreadableLogPrefix + QStringLiteral("keeping them aside failed: ") + currentErrorText());
    }
}

QCoro::Task<> GuardedSlotCore::keepAsideBeforeReplacing(std::shared_ptr<GuardedSlotCore> core)
{
    if (!core->m_problem || core->m_problem->keptAside())
        co_return;
    const QString backupKey = co_await keepUnreadableValueAside(core->store, core->storageKey, core->m_unreadableText);
    core->setProblem(UnreadableStoredValue{core->storageKey, backupKey}, core->m_unreadableText);
    core->logKeptAside(backupKey);
}

} // namespace zolvi
