#pragma once

// What the catalogue sync's files have in common: the names it keeps, strict reading of text files
// (utils/file_contents.h), and the texts of its log lines. Internal to
// src/services/cloud/model_asset_*.

#include "utils/file_contents.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zolvi::model_assets {

extern const QString kVersionFile;
extern const QString kEtagSuffix;
extern const QString kRepairSuffix;

// One log line with the prefix "[ModelAssetSync] ".
void log(const QString &line);
bool isValidVersionMarker(const QString &trimmed);
// Names of the files this service keeps: the catalogue files (the set and the others that
// readModelFile() restores, such as the fallback "models.json"), their side files and the
// version marker. Only these are moved between folders, and only such a name ever becomes a
// path inside the local folder.
bool isCatalogueFileName(const QString &name);
bool isOwnFileName(const QString &name);
void removeQuietly(const QString &path);
std::optional<qint64> decimalInteger(const QByteArray &text);
// Like Dart's Duration text: "H:MM:SS.ffffff".
QString durationText(qint64 ms);
QString timeText(qint64 ms);
// The path with its links resolved, else cleaned.
QString normalised(const QString &path);

} // namespace zolvi::model_assets
