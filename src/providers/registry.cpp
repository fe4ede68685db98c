/*
 * Keeps one lazily built entry for each provider definition and tracks which entries were built
 * from which. A read builds the entry on demand, and the links recorded meanwhile show what has to
 * be dropped when a value changes. Dropping runs through all dependents first; only then are
 * listeners told and the listened-to entries rebuilt, so no one sees a value made from old inputs.
 */
#include "providers/registry.h"

#include <QMetaMethod>

#include <algorithm>

namespace zolvi::registry {

Container::Container(std::vector<Override> overrides, QObject *parent)
    : QObject(parent)
{
    // Definitions are told apart by address; of two overrides for the same one, the last wins.
    for (auto &o : overrides)
        m_overrides.insert(o.definition, std::move(o.build));
}

Container::~Container()
{
    // Scopes first: connections made by builders end before any entry goes.
    for (auto *e : std::as_const(m_entries))
        e->scope.reset();
    qDeleteAll(m_entries);
}

detail::Entry &Container::entryFor(const detail::Definition &definition)
{
    auto it = m_entries.find(&definition);
    if (it != m_entries.end())
        return **it;
    auto *entry = new detail::Entry;
    entry->definition = &definition;
    // The override is chosen when the entry is created and stays with it through later rebuilds.
    entry->build = m_overrides.value(&definition, definition.build);
    m_entries.insert(&definition, entry);
    return *entry;
}

detail::Entry &Container::ensureBuilt(detail::Entry &entry)
{
    if (entry.built)
        return entry;
    // If A reads B and B reads A, A is still marked as building when it is asked for again; the
    // error replaces an endless recursion.
    if (entry.building)
        throw StateError(QStringLiteral("provider '%1' depends on itself").arg(entry.definition->name));
    entry.building = true;
    ++entry.generation;
    entry.scope = std::make_unique<QObject>();
    Ref ref(this, &entry);
    try {
        entry.build(entry, ref);
    } catch (...) {
        // A failed build is undone completely, including the links it had already recorded, so the
        // next read starts afresh.
        entry.building = false;
        entry.scope.reset();
        for (auto *dep : entry.dependencies)
            std::erase(dep->dependents, &entry);
        entry.dependencies.clear();
        throw;
    }
    entry.building = false;
    entry.built = true;
    return entry;
}

// Links both ways: one list finds what to drop after a change, the other lets a dropped entry
// remove itself from its sources.
void Container::addDependency(detail::Entry &dependant, detail::Entry &dependency)
{
    if (std::find(dependant.dependencies.begin(), dependant.dependencies.end(), &dependency)
        == dependant.dependencies.end())
        dependant.dependencies.push_back(&dependency);
    if (std::find(dependency.dependents.begin(), dependency.dependents.end(), &dependant)
        == dependency.dependents.end())
        dependency.dependents.push_back(&dependant);
}

void Container::dispose(detail::Entry &entry, std::vector<detail::Entry *> &invalidated)
{
    // Also ends the recursion where paths meet. If B and C both depend on A, and D on both, D is
    // dropped through B and skipped through C, so it is listed once.
    if (!entry.built)
        return;
    entry.built = false;
    entry.scope.reset();
    entry.value.reset();
    for (auto *dep : entry.dependencies)
        std::erase(dep->dependents, &entry);
    entry.dependencies.clear();
    invalidated.push_back(&entry);
    // Emptied before the walk, because each dropped dependent erases itself from this list and
    // would change it under the loop.
    const auto dependents = std::exchange(entry.dependents, {});
    for (auto *d : dependents)
        dispose(*d, invalidated);
}

static bool hasListeners(const detail::Entry &entry);

// The changed entry keeps its new value; only what was built from it is dropped.
void Container::changed(detail::Entry &entry)
{
    std::vector<detail::Entry *> invalidated;
    const auto dependents = std::exchange(entry.dependents, {});
    for (auto *d : dependents)
        dispose(*d, invalidated);

    // A listener may destroy the container, and the collected entry pointers would then dangle.
    QPointer<Container> self(this);
    Q_EMIT entry.signals_.changed();
    if (self)
        rebuildListened(invalidated);
}

static bool hasListeners(const detail::Entry &entry)
{
    return entry.signals_.hasListeners();
}

// Invalidated entries that someone listens to are rebuilt now, so their listeners see new
// values; the others wait for their next read.
void Container::rebuildListened(const std::vector<detail::Entry *> &invalidated)
{
    QPointer<Container> self(this);
    for (auto *d : invalidated) {
        if (!self)
            return;
        if (d->built || !hasListeners(*d))
            continue;
        ensureBuilt(*d);
        Q_EMIT d->signals_.changed();
    }
}

// Unlike a change, this drops the entry's own value too. An entry that is not built leaves the
// list empty, so nothing happens.
void Container::invalidateEntry(detail::Entry &entry)
{
    std::vector<detail::Entry *> invalidated;
    dispose(entry, invalidated);
    rebuildListened(invalidated);
}

} // namespace zolvi::registry
