#pragma once

// The application's provider registry: named entries created lazily on first use and kept
// for the life of their container (the process). A builder can read another entry (take its
// value once) or watch it (be rebuilt when it changes); a rebuild replaces the old value and
// tells the entry's listeners. Entry kinds: provider, state, state-notifier, future, stream.
//
// Everything here runs on the thread that owns the container (the UI thread).

#include "utils/exceptions.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QHash>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>

#include <any>
#include <array>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi::registry {

class Container;
class Ref;

// The value of a future or stream entry: loading until the first result, then data or error.
template<typename T>
class AsyncValue {
public:
    enum class Status { Loading, Data, Error };

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.m_status = Status::Data;
        v.m_value = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr error, QString text)
    {
        AsyncValue v;
        v.m_status = Status::Error;
        v.m_error = std::move(error);
        v.m_errorText = std::move(text);
        return v;
    }

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::Loading; }
    bool hasValue() const { return m_status == Status::Data; }
    bool hasError() const { return m_status == Status::Error; }
    // The data; throws StateError while loading and rethrows the failure on error.
    const T &value() const
    {
        if (m_status == Status::Error)
            std::rethrow_exception(m_error);
        if (m_status == Status::Loading)
            throw StateError(QStringLiteral("value is still loading"));
        return *m_value;
    }
    const T *valueOrNull() const { return m_value ? &*m_value : nullptr; }
    const QString &errorText() const { return m_errorText; }
    std::exception_ptr exception() const { return m_error; }

private:
    Status m_status = Status::Loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    QString m_errorText;
};

// Base of every notifier: an object with a `state` and a change signal.
class NotifierBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void stateChanged();
};

template<typename S>
class StateNotifier : public NotifierBase {
public:
    using State = S;
    explicit StateNotifier(S initial, QObject *parent = nullptr)
        : NotifierBase(parent)
        , m_state(std::move(initial))
    {
    }
    const S &state() const { return m_state; }

protected:
    // Publishes a new state; listeners hear of it only when it differs from the old one.
    void setState(S state)
    {
        if constexpr (requires(const S &a, const S &b) { a == b; }) {
            if (state == m_state)
                return;
        }
        m_state = std::move(state);
        Q_EMIT stateChanged();
    }

private:
    S m_state;
};

namespace detail {

// Emits once per change of an entry's value; listeners connect to it.
class EntrySignals : public QObject {
    Q_OBJECT
public:
    bool hasListeners() const { return isSignalConnected(QMetaMethod::fromSignal(&EntrySignals::changed)); }
Q_SIGNALS:
    void changed();
};

// Resumes the awaiting coroutine on a later turn of the event loop after the next change of an
// entry, or after the entry is gone. (QCoro's signal awaiter is not used: a signal emitted twice
// before the loop runs makes it call into a coroutine that has already finished.)
class NextChange {
public:
    explicit NextChange(EntrySignals *entrySignals) : m_signals(entrySignals) {}
    bool await_ready() const noexcept { return m_signals.isNull(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto fired = std::make_shared<bool>(false);
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        auto once = [awaiting, fired, connections] {
            if (*fired)
                return;
            *fired = true;
            QObject::disconnect((*connections)[0]);
            QObject::disconnect((*connections)[1]);
            awaiting.resume();
        };
        (*connections)[0] = QObject::connect(m_signals, &EntrySignals::changed, m_signals, once, Qt::QueuedConnection);
        (*connections)[1] =
            QObject::connect(m_signals, &QObject::destroyed, QCoreApplication::instance(), once, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    QPointer<EntrySignals> m_signals;
};

struct Entry;
using BuildFn = std::function<void(Entry &, Ref &)>;

struct Definition {
    QString name;
    BuildFn build;
};

struct Entry {
    const Definition *definition = nullptr;
    BuildFn build;
    std::any value;
    bool built = false;
    bool building = false;
    quint64 generation = 0;
    std::unique_ptr<QObject> scope; // lives as long as one build of the entry
    std::vector<Entry *> dependencies;
    std::vector<Entry *> dependents;
    EntrySignals signals_;
};

} // namespace detail

// One replacement of an entry's builder, given to the container at creation.
struct Override {
    const detail::Definition *definition;
    detail::BuildFn build;
};

// What a builder receives: read or watch other entries, and a scope object whose life is
// this build of the entry (connections made with it as context end when the entry is rebuilt).
//
// The builder of a future entry that reads or watches after its first co_await keeps a copy
// (`Ref r = ref;` before suspending: the reference it was given dies with the build call).
// Such a late watch adds the dependency only while the build is still the entry's current
// one; once the container is gone, or the entry was rebuilt meanwhile, read and watch throw
// StateError, ending the stale build (whose result would be dropped anyway).
class Ref {
public:
    Container &container() const;
    QObject *scope() const { return m_entry->scope.get(); }
    // False once the container is gone or this build was replaced or discarded.
    bool isCurrent() const;

    template<typename P>
    auto watch(const P &provider) -> decltype(auto);
    template<typename P>
    auto read(const P &provider) -> decltype(auto);

private:
    friend class Container;
    Ref(Container *container, detail::Entry *entry);
    void requireCurrent() const;
    QPointer<Container> m_container;
    detail::Entry *m_entry;
    quint64 m_generation;
};

// provider: one value computed by the builder.
template<typename T>
class Provider {
public:
    using Value = T;
    Provider(QString name, std::function<T(Ref &)> builder)
        : m_def{std::move(name), [b = std::move(builder)](detail::Entry &e, Ref &ref) { e.value = b(ref); }}
    {
    }
    Override overrideWithValue(T value) const
    {
        return {&m_def, [value](detail::Entry &e, Ref &) { e.value = value; }};
    }
    Override overrideWith(std::function<T(Ref &)> builder) const
    {
        return {&m_def, [b = std::move(builder)](detail::Entry &e, Ref &ref) { e.value = b(ref); }};
    }
    const detail::Definition &definition() const { return m_def; }
    static const T &valueOf(const detail::Entry &e) { return *std::any_cast<T>(&e.value); }

private:
    detail::Definition m_def;
};

// state provider: one mutable value; the builder gives its default.
template<typename T>
class StateProvider {
public:
    using Value = T;
    StateProvider(QString name, std::function<T(Ref &)> builder)
        : m_def{std::move(name), [b = std::move(builder)](detail::Entry &e, Ref &ref) { e.value = b(ref); }}
    {
    }
    Override overrideWithValue(T value) const
    {
        return {&m_def, [value](detail::Entry &e, Ref &) { e.value = value; }};
    }
    const detail::Definition &definition() const { return m_def; }
    static const T &valueOf(const detail::Entry &e) { return *std::any_cast<T>(&e.value); }

private:
    detail::Definition m_def;
};

// state-notifier provider: a notifier object; reading or watching gives its state, and a new
// state is a change of the entry.
template<typename N>
class NotifierProvider {
public:
    using Value = typename N::State;
    NotifierProvider(QString name, std::function<std::shared_ptr<N>(Ref &)> builder)
        : m_def{std::move(name), wrap(std::move(builder))}
    {
    }
    Override overrideWith(std::function<std::shared_ptr<N>(Ref &)> builder) const
    {
        return {&m_def, wrap(std::move(builder))};
    }
    const detail::Definition &definition() const { return m_def; }
    static const Value &valueOf(const detail::Entry &e) { return notifierOf(e)->state(); }
    static const std::shared_ptr<N> &notifierOf(const detail::Entry &e)
    {
        return *std::any_cast<std::shared_ptr<N>>(&e.value);
    }

private:
    static detail::BuildFn wrap(std::function<std::shared_ptr<N>(Ref &)> builder);
    detail::Definition m_def;
};

// future provider: the result of a coroutine, loading until it completes.
template<typename T>
class FutureProvider {
public:
    using Value = AsyncValue<T>;
    FutureProvider(QString name, std::function<QCoro::Task<T>(Ref &)> builder)
        : m_def{std::move(name), wrap(std::move(builder))}
    {
    }
    Override overrideWith(std::function<QCoro::Task<T>(Ref &)> builder) const
    {
        return {&m_def, wrap(std::move(builder))};
    }
    Override overrideWithValue(T value) const
    {
        return {&m_def, [value](detail::Entry &e, Ref &) { e.value = AsyncValue<T>::data(value); }};
    }
    const detail::Definition &definition() const { return m_def; }
    static const Value &valueOf(const detail::Entry &e) { return *std::any_cast<Value>(&e.value); }

private:
    static detail::BuildFn wrap(std::function<QCoro::Task<T>(Ref &)> builder);
    detail::Definition m_def;
};

// Where a stream entry's builder sends its events. Copies may be kept by connections made in
// the builder's scope; events sent after the entry was rebuilt are dropped.
template<typename T>
class StreamSink {
public:
    void add(T value) const;
    void addError(std::exception_ptr error, QString text) const;

private:
    template<typename>
    friend class StreamProvider;
    StreamSink(Container *c, detail::Entry *e) : m_container(c), m_entry(e), m_generation(e->generation) {}
    void set(AsyncValue<T> value) const;
    QPointer<Container> m_container;
    detail::Entry *m_entry;
    quint64 m_generation;
};

// stream provider: the latest event of a stream; loading until the first one.
template<typename T>
class StreamProvider {
public:
    using Value = AsyncValue<T>;
    using Builder = std::function<void(Ref &, const StreamSink<T> &)>;
    StreamProvider(QString name, Builder builder)
        : m_def{std::move(name), wrap(std::move(builder))}
    {
    }
    Override overrideWith(Builder builder) const { return {&m_def, wrap(std::move(builder))}; }
    const detail::Definition &definition() const { return m_def; }
    static const Value &valueOf(const detail::Entry &e) { return *std::any_cast<Value>(&e.value); }

private:
    static detail::BuildFn wrap(Builder builder)
    {
        return [b = std::move(builder)](detail::Entry &e, Ref &ref) {
            e.value = AsyncValue<T>::loading();
            b(ref, StreamSink<T>(&ref.container(), &e));
        };
    }
    detail::Definition m_def;
};

class Container : public QObject {
    Q_OBJECT
public:
    explicit Container(std::vector<Override> overrides = {}, QObject *parent = nullptr);
    ~Container() override;

    // The entry's current value, building it first when needed.
    template<typename P>
    decltype(auto) read(const P &provider)
    {
        return P::valueOf(ensureBuilt(entryFor(provider.definition())));
    }

    // The notifier object of a state-notifier entry.
    template<typename N>
    std::shared_ptr<N> notifier(const NotifierProvider<N> &provider)
    {
        return NotifierProvider<N>::notifierOf(ensureBuilt(entryFor(provider.definition())));
    }

    // Replaces the value of a state entry; dependants rebuild and listeners hear of it.
    template<typename T>
    void setState(const StateProvider<T> &provider, T value)
    {
        auto &e = ensureBuilt(entryFor(provider.definition()));
        e.value = std::move(value);
        changed(e);
    }

    // Calls `onChange` after every change of the entry, until `context` is destroyed.
    // The entry is built now if it was not yet.
    template<typename P>
    QMetaObject::Connection listen(const P &provider, QObject *context, std::function<void()> onChange)
    {
        auto &e = ensureBuilt(entryFor(provider.definition()));
        return connect(&e.signals_, &detail::EntrySignals::changed, context, std::move(onChange));
    }

    // Awaits the data of a future entry (rethrowing its failure). A rebuild while waiting
    // makes it wait for the new result.
    template<typename T>
    QCoro::Task<T> future(const FutureProvider<T> &provider);

    // Throws the entry away: the next read builds it again; dependants are rebuilt.
    template<typename P>
    void invalidate(const P &provider)
    {
        invalidateEntry(entryFor(provider.definition()));
    }

    // Internal: used by the entry kinds.
    detail::Entry &entryFor(const detail::Definition &definition);
    detail::Entry &ensureBuilt(detail::Entry &entry);
    void changed(detail::Entry &entry);
    void addDependency(detail::Entry &dependant, detail::Entry &dependency);

private:
    void invalidateEntry(detail::Entry &entry);
    void rebuildListened(const std::vector<detail::Entry *> &invalidated);
    void dispose(detail::Entry &entry, std::vector<detail::Entry *> &invalidated);

    QHash<const detail::Definition *, detail::BuildFn> m_overrides;
    QHash<const detail::Definition *, detail::Entry *> m_entries;
};

inline Ref::Ref(Container *container, detail::Entry *entry)
    : m_container(container)
    , m_entry(entry)
    , m_generation(entry->generation)
{
}

inline Container &Ref::container() const
{
    if (!m_container)
        throw StateError(QStringLiteral("the provider container was destroyed"));
    return *m_container;
}

inline bool Ref::isCurrent() const
{
    return m_container && m_entry->generation == m_generation && (m_entry->building || m_entry->built);
}

inline void Ref::requireCurrent() const
{
    if (!m_container)
        throw StateError(QStringLiteral("the provider container was destroyed"));
    if (!isCurrent())
        throw StateError(QStringLiteral("provider '%1' was rebuilt while it was loading").arg(m_entry->definition->name));
}

template<typename P>
auto Ref::watch(const P &provider) -> decltype(auto)
{
    requireCurrent();
    auto &dependency = m_container->ensureBuilt(m_container->entryFor(provider.definition()));
    m_container->addDependency(*m_entry, dependency);
    return P::valueOf(dependency);
}

template<typename P>
auto Ref::read(const P &provider) -> decltype(auto)
{
    requireCurrent();
    return m_container->read(provider);
}

template<typename N>
detail::BuildFn NotifierProvider<N>::wrap(std::function<std::shared_ptr<N>(Ref &)> builder)
{
    return [b = std::move(builder)](detail::Entry &e, Ref &ref) {
        std::shared_ptr<N> notifier = b(ref);
        QPointer<Container> container(&ref.container());
        detail::Entry *entry = &e;
        QObject::connect(notifier.get(), &NotifierBase::stateChanged, ref.scope(), [container, entry] {
            if (container)
                container->changed(*entry);
        });
        e.value = std::move(notifier);
    };
}

template<typename T>
detail::BuildFn FutureProvider<T>::wrap(std::function<QCoro::Task<T>(Ref &)> builder)
{
    return [b = std::move(builder)](detail::Entry &e, Ref &ref) {
        e.value = AsyncValue<T>::loading();
        QPointer<QObject> scope(ref.scope());
        QPointer<Container> container(&ref.container());
        detail::Entry *entry = &e;
        // The scope dies when the entry is rebuilt or the container goes: a late result of
        // an older build is then dropped.
        auto run = [](QCoro::Task<T> task, QPointer<QObject> scope, QPointer<Container> container,
                      detail::Entry *entry) -> QCoro::Task<> {
            AsyncValue<T> result;
            try {
                result = AsyncValue<T>::data(co_await std::move(task));
            } catch (...) {
                result = AsyncValue<T>::error(std::current_exception(), currentErrorText());
            }
            if (!scope || !container)
                co_return;
            entry->value = std::move(result);
            // A result that arrived before the build returned is simply the built value.
            if (!entry->building)
                container->changed(*entry);
        };
        std::optional<QCoro::Task<T>> task;
        try {
            task.emplace(b(ref));
        } catch (...) {
            e.value = AsyncValue<T>::error(std::current_exception(), currentErrorText());
            return;
        }
        run(std::move(*task), scope, container, entry);
    };
}

template<typename T>
void StreamSink<T>::set(AsyncValue<T> value) const
{
    if (!m_container || m_entry->generation != m_generation)
        return;
    m_entry->value = std::move(value);
    // An event sent while the builder runs (a cached snapshot) is simply the built value.
    if (!m_entry->building)
        m_container->changed(*m_entry);
}

template<typename T>
void StreamSink<T>::add(T value) const
{
    set(AsyncValue<T>::data(std::move(value)));
}

template<typename T>
void StreamSink<T>::addError(std::exception_ptr error, QString text) const
{
    set(AsyncValue<T>::error(std::move(error), std::move(text)));
}

template<typename T>
QCoro::Task<T> Container::future(const FutureProvider<T> &provider)
{
    QPointer<Container> self(this);
    detail::Entry *entry = &ensureBuilt(entryFor(provider.definition()));
    while (true) {
        const auto &value = FutureProvider<T>::valueOf(*entry);
        if (!value.isLoading())
            co_return value.value();
        co_await detail::NextChange(&entry->signals_);
        if (!self)
            throw StateError(QStringLiteral("the provider container was destroyed"));
        entry = &ensureBuilt(*entry);
    }
}

} // namespace zolvi::registry
