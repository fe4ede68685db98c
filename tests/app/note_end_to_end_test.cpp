// Notes from the outside: the real executable with a fresh HOME, driven by the UI script. A
// user makes a note from the app bar, types its title and body, formats with the keyboard,
// saves, and finds it again after a restart; then edits it once more and cancels.

#include "app/app_end_to_end.h"

namespace {

using namespace zolvi;
using namespace zolvi::test;

class NoteEndToEnd : public AppEndToEndTest {};

TEST_F(NoteEndToEnd, WriteFormatSaveRestartAndCancelAnEdit)
{
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());

    const RunResult first = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("click newNoteButton"),
        // A new note opens on its title, with no message input.
        QStringLiteral("wait noteTitleEditor"),
        QStringLiteral("waitCount messageField 0"),
        QStringLiteral("type inlineEditorText Shopping list"),
        QStringLiteral("click noteBodyPlaceholder"),
        QStringLiteral("wait noteBodyEditor"),
        QStringLiteral("type inlineEditorText Milk and bread"),
        QStringLiteral("key Ctrl+A"),
        QStringLiteral("key Ctrl+B"),
        QStringLiteral("key End"),
        // Enter adds a line; nothing saves until Save.
        QStringLiteral("type inlineEditorText \\nEggs"),
        QStringLiteral("wait editorSave"),
        QStringLiteral("grab %1/e2e_note_editing_en.png").arg(kPngDir),
        QStringLiteral("click editorSave"),
        QStringLiteral("waitCount editorToolbarArea 0"),
        QStringLiteral("waitText noteTitle Shopping list"),
        QStringLiteral("waitText noteBody <strong>Milk and bread</strong>"),
        QStringLiteral("quit"),
    }, QStringLiteral("notes_first"));
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();

    // The note is the newest item and opens at start; an edit cancelled leaves it as saved.
    const RunResult second = run({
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
    }, QStringLiteral("notes_second"));
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
}

} // namespace
