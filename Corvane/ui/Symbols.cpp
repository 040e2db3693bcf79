/*
 * Maps symbol names to SVGs compiled into the resources under :/symbols/ and renders them as
 * single-colour images. Each SVG is drawn, then every painted pixel takes the tint colour while
 * keeping its alpha. Renders are kept in QPixmapCache, keyed by name, device-pixel size and
 * colour. icon() prefers the freedesktop theme icon and falls back to ours, while tintedIcon and
 * paint always draw ours. pixmap() checks no name; an unknown one renders as a transparent image
 * because its SVG fails to load.
 */
#include "Corvane/ui/Symbols.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <cmath>
#include <mutex>
#include <optional>

// Resources of a static library must be registered by hand (outside any
// namespace, as the macro requires).
static void registerSymbolResources() {
    // Q_INIT_RESOURCE has to be expanded at global scope, hence this function outside the
    // namespace.
    Q_INIT_RESOURCE(symbols);
}

namespace corvane::symbols {

namespace {

// An empty freedesktop field means the theme has no equivalent; icon() tests it with isEmpty.
struct SymbolEntry {
    const char* name;
    const char* freedesktop;
};

// Every symbol the interface uses, with its stand-in in the freedesktop
// icon naming scheme where there is one.
constexpr SymbolEntry symbolTable[] = {
    {"arrow.left.and.right", ""},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"checkmark", ""},
    {"checkmark.circle.fill", ""},
    {"checkmark.seal.fill", ""},
    {"circle", ""},
    {"clock", ""},
    {"crop", ""},
    {"exclamationmark.circle", ""},
    {"exclamationmark.circle.fill", "dialog-error"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"film", ""},
    {"film.stack", ""},
    {"folder", "folder"},
    {"folder.fill", "folder"},
    {"gearshape", "preferences-system"},
    {"info.circle", "dialog-information"},
    {"key.fill", ""},
    {"pause.fill", "media-playback-pause"},
    {"photo", "image-x-generic"},
    {"photo.badge.exclamationmark", "image-missing"},
    {"photo.on.rectangle.angled", ""},
    {"play.fill", "media-playback-start"},
    {"play.rectangle", "media-playback-start"},
    {"plus", "list-add"},
    {"rectangle.split.2x1", ""},
    {"scissors", "edit-cut"},
    {"square.and.arrow.down", ""},
    {"square.stack.3d.up", ""},
    {"timeline.selection", ""},
    {"trash", "user-trash"},
    {"video", "video-x-generic"},
    {"video.badge.plus", ""},
    {"xmark", ""},
    {"xmark.circle", "process-stop"},
};

// Linear search by exact, case-sensitive match.
const SymbolEntry* entryFor(const QString& name) {
    for (const SymbolEntry& entry : symbolTable) {
        if (name == QLatin1String(entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

QString resourcePath(const QString& name) {
    static std::once_flag once;
    // call_once registers the resources before the first path is used, once per process, even
    // across threads.
    std::call_once(once, registerSymbolResources);
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// The symbol rendered in `color` at exactly `pixelSize` device pixels,
// cached by name, size and colour.
QImage renderTinted(const QString& name, const QSize& pixelSize, const QColor& color) {
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(name));
    // An SVG that fails to load, or an empty size, gives a transparent image instead of a failure.
    if (!renderer.isValid() || pixelSize.isEmpty()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    // SourceIn keeps the drawn alpha and replaces the colour, so anti-aliased edges stay partially
    // transparent in the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QPixmap cachedTinted(const QString& name, const QSize& pixelSize, const QColor& color) {
    // The colour goes into the key as eight hex digits including alpha, so the same RGB at
    // different opacities is cached separately. For example, 0x1D1D1F at full opacity gives
    // "corvane-symbol:trash:32x32:ff1d1d1f".
    const QString key = QStringLiteral("corvane-symbol:%1:%2x%3:%4")
                            .arg(name)
                            .arg(pixelSize.width())
                            .arg(pixelSize.height())
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    pixmap = QPixmap::fromImage(renderTinted(name, pixelSize, color));
    // The returned pixmap is valid whether or not the cache keeps it.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Our symbol as an icon: drawn in a fixed colour, or, without one, in the
// palette's text colour at paint time so it follows light and dark.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, std::optional<QColor> color)
        : name_(std::move(name)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        symbols::paint(*painter, rect, name_, colorFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // The requested size is used directly as the device-pixel size of the render.
        return cachedTinted(name_, size, colorFor(mode));
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, color_); }

    QString key() const override { return QStringLiteral("corvane-symbol"); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        const QPalette palette = QGuiApplication::palette();
        if (mode == QIcon::Disabled) {
            // Disabled mode draws at 35% opacity, using the fixed colour or, without one, the
            // palette's WindowText.
            QColor disabled = color_.value_or(palette.color(QPalette::WindowText));
            disabled.setAlphaF(0.35f);
            return disabled;
        }
        if (color_) {
            return *color_;
        }
        // The palette is read on every call, so a switch between light and dark shows at the next
        // paint.
        return palette.color(mode == QIcon::Selected ? QPalette::HighlightedText
                                                     : QPalette::WindowText);
    }

    QString name_;
    std::optional<QColor> color_;
};

} // namespace

bool has(const QString& name) {
    return entryFor(name) != nullptr;
}

QString freedesktopName(const QString& name) {
    const SymbolEntry* entry = entryFor(name);
    return entry ? QString::fromLatin1(entry->freedesktop) : QString();
}

QIcon icon(const QString& name) {
    if (!has(name)) {
        return {};
    }
    // The QIcon takes ownership of the engine.
    QIcon ours(new SymbolIconEngine(name, std::nullopt));
    const QString themeName = freedesktopName(name);
    if (themeName.isEmpty()) {
        return ours;
    }
    // fromTheme returns `ours` when the theme lacks the name.
    return QIcon::fromTheme(themeName, ours);
}

QIcon tintedIcon(const QString& name, const QColor& color) {
    if (!has(name)) {
        return {};
    }
    return QIcon(new SymbolIconEngine(name, color));
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    if (!has(name) || rect.isEmpty()) {
        return;
    }
    // For example, a 40×24 rect at device ratio 2 gives a 24-unit square, offset 8 units
    // horizontally to centre it, rendered at 48 device pixels.
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * ratio)));
    const QPixmap pixmap = cachedTinted(name, QSize(pixels, pixels), color);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(square, pixmap, QRectF(pixmap.rect()));
    painter.restore();
}

QPixmap pixmap(const QString& name, const QSize& logicalSize, const QColor& color,
               qreal devicePixelRatio) {
    // Rounds up for fractional ratios, so 15 logical pixels at a ratio of 1.5 gives 22.5, which
    // becomes 23.
    const QSize pixels(static_cast<int>(std::ceil(logicalSize.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(logicalSize.height() * devicePixelRatio)));
    QPixmap result = cachedTinted(name, pixels, color);
    // Setting the ratio makes the pixmap lay out at its logical size instead of its device size.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace corvane::symbols
