// Dolphin (KDE Frameworks 5): the executable's own icon as its thumbnail. A
// thumbnail creator that KIO's thumbnail worker loads in its own process,
// for the MIME types in the plugin's metadata; the image is what
// tolmark-thumbnail writes for the same size.

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>

#include "thumbnail.hpp"

class TolmarkThumbnailCreator : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  TolmarkThumbnailCreator(QObject* parent, const QVariantList& args)
      : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    const QString local = request.url().toLocalFile();
    if (local.isEmpty()) return KIO::ThumbnailResult::fail();
    const QSize target = request.targetSize();
    const int side = std::clamp(std::max(target.width(), target.height()), 1, 1024);
    std::string why;
    const std::vector<unsigned char> png = tolmark::thumbnail::icon_png(
        QFile::encodeName(local).toStdString(), static_cast<std::uint32_t>(side), why);
    QImage image;
    if (png.empty() || !image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"))
      return KIO::ThumbnailResult::fail();
    return KIO::ThumbnailResult::pass(image);
  }
};

K_PLUGIN_CLASS_WITH_JSON(TolmarkThumbnailCreator, "tolmark_thumbnail.json")

#include "tolmark_thumbnail.moc"
