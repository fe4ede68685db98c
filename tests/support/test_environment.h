#pragma once

#include "support/scoped_env.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

class QTemporaryDir;

namespace zolvi::test {

// Gives every test a fresh, empty HOME with its own XDG data, config, cache and state
// folders and TMPDIR, removed when the test ends. Installed by the test mains.
class FreshHomeListener : public ::testing::EmptyTestEventListener {
public:
    FreshHomeListener();
    ~FreshHomeListener() override;
    void OnTestStart(const ::testing::TestInfo &) override;
    void OnTestEnd(const ::testing::TestInfo &) override;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The HOME of the running test.
QString testHome();

// Runs the common set-up of both test mains: locale, fresh-home listener.
void installTestEnvironment();

// Collects what the application logs while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList &lines() const { return m_lines; }
    // True when a line contains `fragment`.
    bool contains(const QString &fragment) const;
    QString joined() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QStringList m_lines;
};

} // namespace zolvi::test
