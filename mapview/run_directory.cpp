#include "mapview/run_directory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <iterator>

#include "exif/safe_files.h"

namespace tavimo::mapview {
namespace {

// Far more than any of the page's files.
constexpr std::size_t kMaxPageFileBytes = std::size_t{4} << 20;

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

std::string RunDirectory() {
  const QString own = QCoreApplication::applicationDirPath();
  // A program run where it was built has the page's files beside it; one
  // installed into a prefix the user owns does not, and is run as installed.
  const bool files_beside = std::all_of(std::begin(kPageFiles), std::end(kPageFiles), [&own](const char* name) {
    return QFileInfo::exists(own + "/" + QLatin1String(name));
  });
  if (files_beside && QFileInfo(own).isWritable()) return QFile::encodeName(own).toStdString();
  // An installed program: its folder belongs to root, the page to the user.
  // The page there carries the run's access token: the folder is the user's alone.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (data.isEmpty() || exif::MakePrivateFolder(QFile::encodeName(data).toStdString())) return {};
  const QString share = QDir(own).absoluteFilePath(QStringLiteral("../share/tavimo"));
  for (const char* name : kPageFiles) {
    const QString from = share + "/" + QLatin1String(name);
    const std::string to = QFile::encodeName(data + "/" + QLatin1String(name)).toStdString();
    const QByteArray bytes = Contents(from);
    if (bytes.isEmpty() || exif::ReadOwnFile(to, kMaxPageFileBytes) == bytes.toStdString()) continue;
    exif::WriteFileAtomically(to, bytes.toStdString());
  }
  return QFile::encodeName(data).toStdString();
}

std::string WebFolder() {
  const QByteArray given = qgetenv("TAVIMO_WEB_DIR");
  if (!given.isEmpty()) return given.toStdString();
  const QString own = QCoreApplication::applicationDirPath();
  const QString beside = own + QStringLiteral("/web");
  if (QFileInfo(beside).isDir()) return QFile::encodeName(beside).toStdString();
  return QFile::encodeName(QDir(own).absoluteFilePath(QStringLiteral("../share/tavimo/web"))).toStdString();
}

}  // namespace tavimo::mapview
