/*
 * Remembers a variable's previous state before overwriting it and puts that back on destruction,
 * so nested guards unwind correctly.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zolvi::test {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Pointer only, not a copy: the string must outlive the object.
    const char *m_name;
    QByteArray m_old;
    // Separates unset from set-but-empty, since qgetenv returns an empty array for both.
    bool m_had;
};

} // namespace zolvi::test
