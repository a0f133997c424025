/*
 * Maps a platform code to an icon file name and a pixmap. icon first decodes the named file from
 * the program's resource data. If there is none, or it does not decode, icon draws a fallback on a
 * shared rounded-square canvas.
 */
#include "PlatformIcons.h"

#include <QPainter>
#include <QPainterPath>

#include "MyAccountManager.h"
#include "Resources.h"

namespace trevalo {
namespace {

QPixmap canvas(const QColor& color) {
    // 144 by 144 pixels at device pixel ratio 2 measure kSide (72) points, and all drawing uses
    // those logical points.
    QPixmap pixmap(PlatformIcons::kSide * 2, PlatformIcons::kSide * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(0, 0, PlatformIcons::kSide, PlatformIcons::kSide), 16, 16);
    return pixmap;
}

// A play mark in a ring.
QPixmap drawYouku() {
    // The ring spans 14 to 58, so it is centred on 36, half of kSide. The triangle is centred on
    // the same height.
    QPixmap pixmap = canvas(QColor(0, 150, 255));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(14, 14, 44, 44));
    QPainterPath play;
    play.moveTo(30, 25);
    play.lineTo(48, 36);
    play.lineTo(30, 47);
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(play);
    return pixmap;
}

// A camera with an "on air" dot.
QPixmap drawLive() {
    QPixmap pixmap = canvas(QColor(0, 176, 79));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(12, 24, 34, 26), 5, 5);
    QPainterPath lens;
    lens.moveTo(48, 32);
    lens.lineTo(60, 25);
    lens.lineTo(60, 49);
    lens.lineTo(48, 42);
    lens.closeSubpath();
    p.drawPath(lens);
    p.setBrush(QColor(230, 40, 40));
    p.drawEllipse(QRectF(18, 30, 9, 9));
    return pixmap;
}

}  // namespace

QString PlatformIcons::iconName(int code) {
    switch (code) {
        case MyAccountManager::kYouku:
            return QStringLiteral("youku_icon.png");
        case MyAccountManager::kKovraTV:
            return QStringLiteral("live_icon.png");
        default:
            return {};
    }
}

QPixmap PlatformIcons::icon(int code) {
    const QString name = iconName(code);
    if (name.isEmpty()) return {};
    // resourceData takes the name as a std::string. An empty result means the program holds no
    // such file.
    const auto bytes = resourceData(name.toStdString());
    QPixmap built;
    // loadFromData detects the image format from the bytes. On failure, the pixmap is null and the
    // drawn icon is used.
    if (!bytes.empty() && built.loadFromData(bytes.data(), static_cast<uint>(bytes.size())))
        return built;
    // Only kYouku and kKovraTV get this far, because iconName gives an empty name for every other
    // code.
    return code == MyAccountManager::kYouku ? drawYouku() : drawLive();
}

}  // namespace trevalo
