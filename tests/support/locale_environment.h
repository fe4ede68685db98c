/*
 * Saves the four locale variables on construction, lets a test change them through set(), and
 * restores them on destruction. The environment belongs to the whole process, so two overlapping
 * instances must end in reverse order of creation.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zolvi::test {

// Sets the locale variables for one case and puts the previous values back.
class LocaleEnvironment {
public:
    static constexpr const char *kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    LocaleEnvironment()
    {
        for (int i = 0; i < 4; ++i) {
            // Kept apart from the value because qgetenv() returns an empty array for an unset
            // variable too.
            m_wasSet[i] = qEnvironmentVariableIsSet(kNames[i]);
            m_saved[i] = qgetenv(kNames[i]);
        }
    }
    ~LocaleEnvironment()
    {
        for (int i = 0; i < 4; ++i) {
            if (m_wasSet[i])
                qputenv(kNames[i], m_saved[i]);
            else
                qunsetenv(kNames[i]);
        }
    }
    // nullptr unsets the variable.
    void set(const char *language, const char *lcAll, const char *lcMessages, const char *lang)
    {
        // Same order as kNames.
        const char *values[] = {language, lcAll, lcMessages, lang};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                qputenv(kNames[i], QByteArray(values[i]));
            else
                qunsetenv(kNames[i]);
        }
    }

private:
    bool m_wasSet[4] = {};
    QByteArray m_saved[4];
};

} // namespace zolvi::test
