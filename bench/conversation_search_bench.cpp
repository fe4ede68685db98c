// One keystroke in the conversations drawer's search: the Search tab's list filters the
// workspace's conversations again and tells its view row by row (or resets past a few hundred
// steps). The goal is one 16 ms frame with 10,000 conversations and 500 folders, and no worse
// than linear against 1,000 conversations (within 5 times).

#include "services/conversations/conversation_list_index.h"
#include "services/conversations/conversation_list_model.h"
#include "services/conversations/conversation_records_model.h"
#include "models/conversation_record.h"

#include <QDateTime>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace zolvi;

namespace {

const char *const kWords[] = {"Plan", "Trip", "Recipe", "Budget", "Planning", "Notes", "Draft", "Plain", "Ideas", "Review"};

// `conversations` records with labels of a few words, one folder per 20, all in the records
// model the chat screen keeps (no store: the records are shown as the screen shows new ones).
void fill(ConversationRecordsModel &records, int conversations)
{
    namespace cr = conversation_record;
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-01-01T00:00:00"), Qt::ISODate);
    const int folders = conversations / 20;
    for (int i = 0; i < folders; ++i) {
        ChatConversationRecord folder;
        folder.insert(cr::kLabel, QStringLiteral("Folder %1").arg(i));
        folder.insert(cr::kCreatedAt, cr::formatTimestamp(start.addSecs(i)));
        folder.insert(cr::kType, cr::kTypeFolder);
        folder.insert(cr::kParent, cr::kRootKey);
        records.putRecord(QStringLiteral("f-%1").arg(i), folder);
    }
    for (int i = 0; i < conversations; ++i) {
        ChatConversationRecord record;
        record.insert(cr::kLabel, QStringLiteral("%1 %2 number %3")
                                      .arg(QLatin1String(kWords[i % 10]), QLatin1String(kWords[(i / 10) % 10]))
                                      .arg(i));
        record.insert(cr::kCreatedAt, cr::formatTimestamp(start.addSecs(7 * i + 13 * (i % 17))));
        record.insert(cr::kType, i % 7 == 0 ? cr::kTypeNote : cr::kTypeConversation);
        record.insert(cr::kParent, i % 3 == 0 ? cr::kRootKey : QStringLiteral("f-%1").arg(i % qMax(1, folders)));
        records.putRecord(QStringLiteral("c-%1").arg(i), record);
    }
}

void BM_DrawerSearchKeystroke(benchmark::State &state)
{
    ConversationRecordsModel records(nullptr);
    fill(records, int(state.range(0)));
    ConversationListIndex index(&records);
    index.refresh();
    ConversationListModel search(&index, ConversationListModel::Filter::Recent);
    search.setDefaultTitles(QStringLiteral("New Note"), QStringLiteral("New Conversation"));
    // Typing "plan 1", then taking it back: each step is one keystroke.
    const QStringList steps{"p", "pl", "pla", "plan", "plan ", "plan 1", "plan ", "plan", "pla", "pl", "p", ""};
    qsizetype step = 0;
    for (auto _ : state) {
        search.setQuery(steps.at(step));
        benchmark::DoNotOptimize(search.rowCount());
        step = (step + 1) % steps.size();
    }
    state.counters["rows"] = search.rowCount();
}
BENCHMARK(BM_DrawerSearchKeystroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
