/*
 * Produces spoken test audio as a raw file and reads such a file back as float samples.
 * twoUtterances has each sentence synthesised into the given folder, then resampled and padded,
 * then joined into one headerless file; each step reads what the one before wrote, and the first
 * failure ends the chain. A failing tool is recorded as a test failure and the result is an empty
 * path, for which readRaw gives an empty vector. Callers therefore have to check for empty results
 * before relying on the samples.
 */
#pragma once

// Speech for the voice-activity tests, said by espeak-ng at test time and joined with sox.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtEndian>

#include <gtest/gtest.h>

namespace zolvi::test {

inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started also makes waitForFinished return false, so a missing tool
    // ends up here as well.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// Two sentences said by espeak-ng with one second of silence between them (and half a second
// around them), as 16 kHz mono 16-bit raw samples in a file.
inline QString twoUtterances(const QString &folder)
{
    const QString first = folder + QStringLiteral("/first.wav");
    const QString second = folder + QStringLiteral("/second.wav");
    const QString raw = folder + QStringLiteral("/speech.raw");
    if (!runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), first, QStringLiteral("Good morning, how are you today?")})
        || !runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), second, QStringLiteral("Please open the window.")}))
        return {};
    // Raw output has no header, so rate, channels, width and encoding must all be given, and they
    // have to match what readRaw assumes.
    const QStringList format = {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QStringLiteral("16000"),
                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                QStringLiteral("-e"), QStringLiteral("signed-integer")};
    const QString firstPadded = folder + QStringLiteral("/first16.wav");
    const QString secondPadded = folder + QStringLiteral("/second16.wav");
    // The pause between the sentences is made of two halves: 0.5 s after the first and 0.5 s
    // before the second. The recording ends with a full second of silence.
    if (!runTool(QStringLiteral("sox"), {first, QStringLiteral("-r"), QStringLiteral("16000"), firstPadded,
                                     QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("0.5")})
        || !runTool(QStringLiteral("sox"), {second, QStringLiteral("-r"), QStringLiteral("16000"), secondPadded,
                                        QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("1")}))
        return {};
    if (!runTool(QStringLiteral("sox"), QStringList{firstPadded, secondPadded} + format + QStringList{raw}))
        return {};
    return raw;
}

inline QVector<float> readRaw(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Two bytes make one sample; an odd last byte is dropped by the division.
    QVector<float> samples(bytes.size() / 2);
    // Dividing by 32768 maps -32768 to exactly -1.0 and keeps 32767 just below 1.0.
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(bytes.constData() + i * 2)) / 32768.0f;
    return samples;
}

} // namespace zolvi::test
