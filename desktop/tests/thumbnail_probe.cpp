// Loads our thumbnail creator as KIO's thumbnail worker does (found by its
// metadata in the kf5/thumbcreator namespace of the plugin path, for the
// file's MIME type) and asks it for each file's thumbnail:
//   thumbnail_probe SIZE OUT_DIR FILE...
// prints "FILE WxH" for each image made (saved as OUT_DIR/NAME.png), or
// "FILE none".

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeDatabase>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 4) return 2;
  const int size = std::atoi(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  QMimeDatabase types;
  for (int i = 3; i < argc; ++i) {
    const QString path = QString::fromLocal8Bit(argv[i]);
    const QString type = types.mimeTypeForFile(path).name();
    std::unique_ptr<KIO::ThumbnailCreator> creator;
    for (const KPluginMetaData& data :
         KPluginMetaData::findPlugins(QStringLiteral("kf5/thumbcreator"))) {
      if (data.pluginId() != QLatin1String("tolmark_thumbnail") || !data.supportsMimeType(type))
        continue;
      creator.reset(KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(data).plugin);
    }
    if (!creator) {
      std::printf("%s no-creator-for %s\n", argv[i], type.toUtf8().constData());
      continue;
    }
    const KIO::ThumbnailResult result = creator->create(
        KIO::ThumbnailRequest(QUrl::fromLocalFile(path), QSize(size, size), type, 1.0, 0));
    if (!result.isValid()) {
      std::printf("%s none\n", argv[i]);
      continue;
    }
    const QImage image = result.image();
    image.save(QDir(out).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".png")));
    std::printf("%s %dx%d\n", argv[i], image.width(), image.height());
  }
  return 0;
}
