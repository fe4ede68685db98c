#include "support/test_environment.h"

#include "utils/log.h"

#include <QDir>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>

namespace zolvi::test {

namespace {
QString g_home;
// The real temporary folder, captured before any test points TMPDIR into its own HOME.
QString g_baseTemp;

void setEnv(const char *name, const QString &value)
{
    qputenv(name, value.toLocal8Bit());
}
} // namespace

FreshHomeListener::FreshHomeListener() = default;
FreshHomeListener::~FreshHomeListener() = default;

void FreshHomeListener::OnTestStart(const ::testing::TestInfo &)
{
    m_dir = std::make_unique<QTemporaryDir>(g_baseTemp + QStringLiteral("/zolvi-test-XXXXXX"));
    const QString home = m_dir->path();
    for (const char *sub : {".local/share", ".config", ".cache", ".local/state", "tmp"})
        QDir(home).mkpath(QString::fromLatin1(sub));
    setEnv("HOME", home);
    setEnv("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    setEnv("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    setEnv("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    setEnv("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
    setEnv("TMPDIR", home + QStringLiteral("/tmp"));
    g_home = home;
}

void FreshHomeListener::OnTestEnd(const ::testing::TestInfo &)
{
    m_dir.reset();
    g_home.clear();
}

QString testHome()
{
    return g_home;
}

void installTestEnvironment()
{
    // Non-ASCII file names need a UTF-8 C library locale even when LANG is C.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    g_baseTemp = QDir::tempPath();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomeListener);
}

LogCapture::LogCapture()
{
    setLogSink([this](const QString &line) { m_lines.append(line); });
}

LogCapture::~LogCapture()
{
    setLogSink({});
}

bool LogCapture::contains(const QString &fragment) const
{
    for (const auto &line : m_lines)
        if (line.contains(fragment))
            return true;
    return false;
}

} // namespace zolvi::test
