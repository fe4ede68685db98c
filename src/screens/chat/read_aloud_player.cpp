#include "screens/chat/read_aloud_player.h"

namespace zolvi {

QCoro::Task<bool> NullReadAloudPlayer::speakContent(QString, QString)
{
    co_return false;
}

} // namespace zolvi
