// The readable folder path (the app bar's and the drawer's) and the workspace's display name.

#include "i18n/display_names.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <stdexcept>

namespace zolvi::test {
namespace {

// A path joins the labels from the outermost folder inward, and a key without a record or a label
// stands in for itself. The root label goes in front only when asked for and not empty; with no
// key it is the whole path even though includeRoot is false.
TEST(DisplayNames, FolderPaths)
{
    // Alpha > Beta under the root; a loop L1 <-> L2; a folder without a label; one whose
    // record cannot be read.
    const QHash<QString, FolderPathRecord> records{
        {QStringLiteral("alpha"), {QStringLiteral("Alpha"), QStringLiteral("/")}},
        {QStringLiteral("beta"), {QStringLiteral("Beta"), QStringLiteral("alpha")}},
        {QStringLiteral("L1"), {QStringLiteral("One"), QStringLiteral("L2")}},
        {QStringLiteral("L2"), {QStringLiteral("Two"), QStringLiteral("L1")}},
        {QStringLiteral("nolabel"), {std::nullopt, std::nullopt}},
        {QStringLiteral("under-broken"), {QStringLiteral("Under"), QStringLiteral("broken")}},
    };
    // Gives a copy of the record, nothing for an unknown key, or an exception for "broken". That
    // key is reached through the parent of "under-broken", whose row expects an empty path, not a
    // partial "Home > Under".
    const FolderPathLookup lookup = [&records](const QString &key) -> std::optional<FolderPathRecord> {
        if (key == QLatin1String("broken"))
            throw std::runtime_error("not a record");
        const auto found = records.constFind(key);
        return found == records.cend() ? std::nullopt : std::optional<FolderPathRecord>(*found);
    };
    struct Case {
        std::optional<QString> key;
        bool includeRoot;
        const char *rootLabel;
        const char *path;
    };
    // For "L1" the parent is "L2", whose parent is "L1" again. The expected "Two > One" holds each
    // label once, so the walk must stop at the first repeated key.
    const Case cases[] = {
        {std::nullopt, false, "Top Folder", "Top Folder"},
        {QStringLiteral("/"), true, "Home", "Home"},
        {QStringLiteral("beta"), false, "Top Folder", "Alpha > Beta"},
        {QStringLiteral("beta"), true, "Home", "Home > Alpha > Beta"},
        {QStringLiteral("beta"), true, "", "Alpha > Beta"},
        {QStringLiteral("L1"), false, "", "Two > One"},
        {QStringLiteral("missing"), false, "Top Folder", "missing"},
        {QStringLiteral("nolabel"), true, "Home", "Home > nolabel"},
        {QStringLiteral("under-broken"), true, "Home", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFolderPath(lookup, c.key, c.includeRoot, QString::fromUtf8(c.rootLabel)),
                  QString::fromUtf8(c.path))
            << c.key.value_or(QStringLiteral("(none)")).toStdString() << (c.includeRoot ? " with root" : "");
}

TEST(DisplayNames, WorkspaceNames)
{
    const QDateTime now = QDateTime::currentDateTime();
    auto named = [&](const char *name) {
        return std::optional<Workspace>(Workspace(QStringLiteral("w"), QString::fromUtf8(name), QStringLiteral("u"), now, now));
    };
    EXPECT_EQ(resolveWorkspaceDisplayName(std::nullopt, QStringLiteral("en")), QStringLiteral("Main Workspace"));
    // Spaces alone count as no name, while the next check keeps the outer spaces of " Work ": they
    // matter for emptiness but are not cut from the result.
    EXPECT_EQ(resolveWorkspaceDisplayName(named("   "), QStringLiteral("en")), QStringLiteral("Main Workspace"));
    EXPECT_EQ(resolveWorkspaceDisplayName(named(" Work "), QStringLiteral("en")), QStringLiteral(" Work "));
    // Only asks that the German fallback differs from the English one, so its wording is not fixed
    // here.
    EXPECT_NE(resolveWorkspaceDisplayName(named(""), QStringLiteral("de")), QStringLiteral("Main Workspace"));
}

} // namespace
} // namespace zolvi::test
