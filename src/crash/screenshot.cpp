/*
 * Captures every screen into one image and writes an image as a palette PNG. grabVirtualScreen
 * unites the screens' geometries into one rectangle, paints each grab at its offset from that
 * rectangle's top-left, and returns a null image when no grab succeeded. writePalettePng converts
 * to RGBA8888, has libimagequant choose up to 256 colours and remap the pixels with dithering,
 * then copies that palette into an Indexed8 image's colour table before Qt saves it. The LiqPtr
 * wrappers free each libimagequant object on every return path.
 */
#include "crash/screenshot.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <libimagequant.h>

#include <memory>

namespace vantrel::crash {

namespace {
struct LiqFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <class T> using LiqPtr = std::unique_ptr<T, LiqFree>;
} // namespace

QImage grabVirtualScreen()
{
    // Without a QGuiApplication there are no screens to ask, so no image.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return {};
    // The bounding rectangle of all screens: screens at (0,0 1920x1080) and (1920,0 1280x1024)
    // give (0,0 3200x1080), and the strip below the smaller screen stays black.
    QRect all;
    for (QScreen* s : screens)
        all |= s->geometry();
    if (all.isEmpty())
        return {};
    QImage out(all.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    bool any = false;
    QPainter p(&out);
    for (QScreen* s : screens) {
        const QPixmap shot = s->grabWindow(0);
        if (shot.isNull())
            continue;
        // Draw at logical geometry; a high-DPI grab is scaled to fit.
        p.drawPixmap(QRect(s->geometry().topLeft() - all.topLeft(), s->geometry().size()), shot);
        any = true;
    }
    p.end();
    // A canvas with no successful grab would be all black; null tells the caller there is nothing
    // to attach.
    return any ? out : QImage();
}

bool writePalettePng(const QImage& image, const QString& path)
{
    if (image.isNull())
        return false;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int w = rgba.width(), h = rgba.height();

    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK)
        return false;
    // The rows of a QImage may be padded: hand libimagequant row pointers.
    std::vector<const unsigned char*> rows(h);
    for (int y = 0; y < h; ++y)
        rows[y] = rgba.constScanLine(y);
    // The last argument is the gamma; 0 lets libimagequant use its default.
    LiqPtr<liq_image> img(liq_image_create_rgba_rows(
        attr.get(), reinterpret_cast<void**>(const_cast<unsigned char**>(rows.data())), w, h, 0));
    if (!img)
        return false;
    liq_result* raw = nullptr;
    if (liq_image_quantize(img.get(), attr.get(), &raw) != LIQ_OK || !raw)
        return false;
    LiqPtr<liq_result> result(raw);
    // Full dithering, applied when the rows are remapped below.
    liq_set_dithering_level(result.get(), 1.0f);

    QImage indexed(w, h, QImage::Format_Indexed8);
    std::vector<unsigned char*> outRows(h);
    for (int y = 0; y < h; ++y)
        outRows[y] = indexed.scanLine(y);
    // Writes one palette index per pixel straight into the indexed image's own scan lines.
    if (liq_write_remapped_image_rows(result.get(), img.get(), outRows.data()) != LIQ_OK)
        return false;
    const liq_palette* pal = liq_get_palette(result.get());
    QList<QRgb> colours;
    for (unsigned i = 0; i < pal->count; ++i)
        colours << qRgba(pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a);
    // Pixel index i maps to palette entry i, alpha included.
    indexed.setColorTable(colours);
    return indexed.save(path, "PNG");
}

} // namespace vantrel::crash
