// Notes from the outside: the real executable with a fresh HOME, driven by the UI script. A
// user makes a note from the app bar, types its title and body, formats with the keyboard,
// saves, and finds it again after a restart; then edits it once more and cancels.

#include "support/app_process.h"
#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "storage/data_directory_service.h"
#include "storage/shared_preferences_storage.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

const QString kPngDir = QStringLiteral(ZOLVI_BIN_DIR "/../screens_png");

TEST(NoteEndToEnd, WriteFormatSaveRestartAndCancelAnEdit)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    QDir().mkpath(kPngDir);
    // No first-launch dialog: the data directory counts as set up.
    auto defaults = await(SharedPreferencesStorage::create());
    await(defaults->write(QStringLiteral("storage_setup_complete"), QStringLiteral("true")));
    QProcessEnvironment env = loopbackAppEnvironment(server.baseUrl().toString(QUrl::StripTrailingSlash));
    env.insert(QStringLiteral("ZOLVI_KEYCHAIN_SERVICE"), QStringLiteral("zolvi_e2e_notes"));
    const QString program = QStringLiteral(ZOLVI_BIN_DIR "/zolvi_ai");

    const ProcessRun first = runAppWithScript(program, {
        QStringLiteral("wait messageField"),
        QStringLiteral("click newNoteButton"),
        // A new note opens on its title; Enter there adds nothing that saves.
        QStringLiteral("wait noteTitleEditor"),
        QStringLiteral("waitCount messageField 0"),
        QStringLiteral("type inlineEditorText Shopping list"),
        QStringLiteral("click noteBodyPlaceholder"),
        QStringLiteral("wait noteBodyEditor"),
        QStringLiteral("type inlineEditorText Milk and bread"),
        QStringLiteral("key Ctrl+A"),
        QStringLiteral("key Ctrl+B"),
        QStringLiteral("key End"),
        QStringLiteral("type inlineEditorText \\nEggs"),
        QStringLiteral("wait editorSave"),
        QStringLiteral("grab %1/e2e_note_editing_en.png").arg(kPngDir),
        QStringLiteral("click editorSave"),
        QStringLiteral("waitCount editorToolbarArea 0"),
        QStringLiteral("waitText noteTitle Shopping list"),
        QStringLiteral("waitText noteBody <strong>Milk and bread</strong>"),
        QStringLiteral("quit"),
    }, QStringLiteral("notes_first"), env);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();

    // The note is the newest item and opens at start; an edit cancelled leaves it as saved.
    const ProcessRun second = runAppWithScript(program, {
        QStringLiteral("waitText noteTitle Shopping list"),
        QStringLiteral("waitText noteBody Eggs"),
        QStringLiteral("grab %1/e2e_note_saved_en.png").arg(kPngDir),
        QStringLiteral("click noteBody"),
        QStringLiteral("wait noteBodyEditor"),
        QStringLiteral("type inlineEditorText  and jam"),
        QStringLiteral("key Ctrl+Z"),
        QStringLiteral("click editorCancel"),
        QStringLiteral("waitCount noteBodyEditor 0"),
        QStringLiteral("waitText noteBody <strong>Milk and bread</strong>"),
        QStringLiteral("quit"),
    }, QStringLiteral("notes_second"), env);
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
}

} // namespace
