// The real detector: sherpa-onnx's Silero model in this process, fed utterances that espeak-ng
// speaks at test time, and refusing a damaged model without bringing the process down.
#include "services/speech/sherpa_vad_engine.h"
#include "services/speech/silero_vad_service.h"
#include "services/speech/vad_session_config.h"

#include "services/platform/temp_file_manager.h"

#include "support/await.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

namespace zolvi {
namespace {

using namespace test;

const QString kBin = QStringLiteral(ZOLVI_BIN_DIR);

QString library()
{
    return kBin + QStringLiteral("/libsherpa-onnx-c-api.so");
}

QString model()
{
    return kBin + QStringLiteral("/assets/silero_vad_legacy.onnx");
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Two sentences said by espeak-ng with one second of silence between them (and half a second
// around them), as 16 kHz mono 16-bit raw samples in a file.
QString twoUtterances(const QString &folder)
{
    const QString first = folder + QStringLiteral("/first.wav");
    const QString second = folder + QStringLiteral("/second.wav");
    const QString raw = folder + QStringLiteral("/speech.raw");
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), first, QStringLiteral("Good morning, how are you today?")})
        || !run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), second, QStringLiteral("Please open the window.")}))
        return {};
    const QStringList format = {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("16000"),
                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                QStringLiteral("-e"), QStringLiteral("signed-integer")};
    const QString firstPadded = folder + QStringLiteral("/first16.wav");
    const QString secondPadded = folder + QStringLiteral("/second16.wav");
    if (!run(QStringLiteral("sox"), {first, QStringLiteral("-r"), QStringLiteral("16000"), firstPadded,
                                     QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("0.5")})
        || !run(QStringLiteral("sox"), {second, QStringLiteral("-r"), QStringLiteral("16000"), secondPadded,
                                        QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("1")}))
        return {};
    if (!run(QStringLiteral("sox"), QStringList{firstPadded, secondPadded} + format + QStringList{raw}))
        return {};
    return raw;
}

QVector<float> readRaw(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QVector<float> samples(bytes.size() / 2);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(bytes.constData() + i * 2)) / 32768.0f;
    return samples;
}

// Plays a buffer in 100 ms chunks, as a microphone would.
class BufferSource : public PcmSource {
public:
    QVector<float> samples;
    bool recording = false;
    void start() override { recording = true; }
    void stop() override { recording = false; }
    bool isRecording() const override { return recording; }
    void play()
    {
        for (qsizetype at = 0; recording && at < samples.size(); at += 1600)
            emit samplesReady(samples.mid(at, 1600));
    }
};

class SherpaVadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
    }
    std::unique_ptr<SileroVadService> makeService(QString modelPath)
    {
        VadDevices devices;
        devices.makeSource = [this] {
            auto made = std::make_unique<BufferSource>();
            source = made.get();
            return made;
        };
        devices.makeEngine = [modelPath] { return std::make_unique<SherpaVadEngine>(library(), modelPath); };
        devices.tempFiles = tempFiles;
        auto service = std::make_unique<SileroVadService>(devices);
        service->onSpeechEnd = [this](std::optional<QString> path, int segment) { ends.emplace_back(path, segment); };
        service->onMisfire = [this](int segment) { misfires.push_back(segment); };
        return service;
    }

    std::shared_ptr<TempFileManager> tempFiles;
    BufferSource *source = nullptr;
    std::vector<std::pair<std::optional<QString>, int>> ends;
    std::vector<int> misfires;
};

TEST_F(SherpaVadTest, TwoUtterancesGiveTwoSegments)
{
    const QString raw = twoUtterances(testHome());
    ASSERT_FALSE(raw.isEmpty());
    auto service = makeService(model());
    ASSERT_TRUE(await(service->initialize()));
    ASSERT_TRUE(await(VadSessionConfig::defaults.applyAndStart(*service)));
    source->samples = readRaw(raw);
    source->play();
    ASSERT_TRUE(runUntil([&] { return ends.size() >= 2; }));
    processEvents();
    ASSERT_EQ(ends.size(), 2u);
    for (const auto &[path, segment] : ends) {
        ASSERT_TRUE(path);
        QFile file(*path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_GT(bytes.size(), 44 + 16000); // more than half a second of speech
        EXPECT_EQ(bytes.left(4), "RIFF");
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 24), 16000u);
        EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    }
    EXPECT_EQ(ends[0].second, 1);
    EXPECT_EQ(ends[1].second, 2);

    // Three seconds of silence give nothing.
    ends.clear();
    source->samples = QVector<float>(48000, 0.0f);
    source->play();
    await(service->stopListening());
    processEvents();
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(service->segmentCounter(), 2);
    await(service->dispose());
}

TEST_F(SherpaVadTest, DamagedModelFailsTheStart)
{
    QFile original(model());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    const QString damaged = testHome() + QStringLiteral("/silero_vad_legacy.onnx");
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    auto service = makeService(damaged);
    ASSERT_TRUE(await(service->initialize()));
    EXPECT_FALSE(await(VadSessionConfig::defaults.applyAndStart(*service)));
    EXPECT_FALSE(service->isListening());
    ASSERT_TRUE(service->lastError());
    EXPECT_TRUE(service->lastError()->contains(QStringLiteral("checksum"))) << service->lastError()->toStdString();
    EXPECT_FALSE(source && source->isRecording());
    await(service->dispose());
}

} // namespace
} // namespace zolvi
