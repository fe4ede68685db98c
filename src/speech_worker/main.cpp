// The speech worker: runs on-device synthesis and recognition apart from the application, so
// that a model file the native library chokes on ends this process and not the window.
#include "speech_worker.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return zolvi::speechworker::runSpeechWorker();
}
