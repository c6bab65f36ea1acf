#include "platform/gtk4/tiled_view.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"

// WebKitGTK 2.50 drawing without compositing hands GTK 4 a new picture of the whole view (a cairo
// node) for every frame the page paints, and GTK 4.8 cannot tell what changed inside such a
// picture: it draws the whole window again and sends it all to the X server, for a notice that
// moved 5 pixels (shell/platform/README.md, "Per frame"). Here the view's picture is drawn into
// memory and handed on in tiles; a tile whose pixels did not change keeps its texture, which GTK
// sees as unchanged, so only the changed tiles are drawn and sent.

namespace slatewise::gtk4 {
namespace {

using linux_desktop::adopt;
using linux_desktop::GObjectPtr;

constexpr int kTile = 64;  // device pixels a side

struct NodeUnref {
    void operator()(GskRenderNode* node) const { gsk_render_node_unref(node); }
};
using NodePtr = std::unique_ptr<GskRenderNode, NodeUnref>;

// The last frame's pixels and one texture per tile, row by row.
struct Tiles {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> shown;
    std::vector<unsigned char> next;
    std::vector<GObjectPtr<GdkTexture>> textures;
};

bool tile_changed(const Tiles& tiles, int x, int y, int w, int h) {
    const auto stride = static_cast<size_t>(tiles.width) * 4;
    for (int row = y; row < y + h; ++row) {
        const size_t at = row * stride + static_cast<size_t>(x) * 4;
        if (std::memcmp(&tiles.shown[at], &tiles.next[at], static_cast<size_t>(w) * 4) != 0) return true;
    }
    return false;
}

GObjectPtr<GdkTexture> texture_of(const Tiles& tiles, int x, int y, int w, int h) {
    const auto stride = static_cast<size_t>(tiles.width) * 4;
    const auto row_bytes = static_cast<size_t>(w) * 4;
    auto* copy = static_cast<unsigned char*>(g_malloc(row_bytes * h));
    for (int row = 0; row < h; ++row)
        std::memcpy(copy + row * row_bytes, &tiles.next[(y + row) * stride + static_cast<size_t>(x) * 4], row_bytes);
    GBytes* bytes = g_bytes_new_take(copy, row_bytes * h);
    // GDK_MEMORY_DEFAULT is cairo's ARGB32 layout.
    GObjectPtr<GdkTexture> texture = adopt(gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, bytes, row_bytes));
    g_bytes_unref(bytes);
    return texture;
}

// Draws `node` into tiles.next, in device pixels.
void draw(Tiles& tiles, GskRenderNode* node, int scale) {
    std::fill(tiles.next.begin(), tiles.next.end(), 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(tiles.next.data(), CAIRO_FORMAT_ARGB32, tiles.width,
                                                                   tiles.height, tiles.width * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    gsk_render_node_draw(node, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace slatewise::gtk4

extern "C" {

struct SlatewiseTiledWebView {
    WebKitWebView parent_instance;
    slatewise::gtk4::Tiles* tiles;
};

struct SlatewiseTiledWebViewClass {
    WebKitWebViewClass parent_class;
};

G_DEFINE_TYPE(SlatewiseTiledWebView, slatewise_tiled_web_view, WEBKIT_TYPE_WEB_VIEW)

static void slatewise_tiled_web_view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    using slatewise::gtk4::kTile;
    auto& tiles = *reinterpret_cast<SlatewiseTiledWebView*>(widget)->tiles;
    GtkSnapshot* own = gtk_snapshot_new();
    GTK_WIDGET_CLASS(slatewise_tiled_web_view_parent_class)->snapshot(widget, own);
    const slatewise::gtk4::NodePtr node(gtk_snapshot_free_to_node(own));
    if (!node) return;
    // Only a picture drawn in memory is worth comparing; with compositing WebKit hands a GPU texture.
    if (gsk_render_node_get_node_type(node.get()) != GSK_CAIRO_NODE) {
        gtk_snapshot_append_node(snapshot, node.get());
        return;
    }
    const int scale = gtk_widget_get_scale_factor(widget);
    const int width = gtk_widget_get_width(widget) * scale;
    const int height = gtk_widget_get_height(widget) * scale;
    if (width <= 0 || height <= 0) return;
    if (width != tiles.width || height != tiles.height) {
        tiles.textures.clear();
        tiles.width = width;
        tiles.height = height;
        tiles.shown.assign(static_cast<size_t>(width) * height * 4, 0);
        tiles.next.assign(tiles.shown.size(), 0);
    }
    const int columns = (width + kTile - 1) / kTile;
    const int rows = (height + kTile - 1) / kTile;
    tiles.textures.resize(static_cast<size_t>(columns) * rows);
    slatewise::gtk4::draw(tiles, node.get(), scale);

    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int x = column * kTile;
            const int y = row * kTile;
            const int w = std::min(kTile, width - x);
            const int h = std::min(kTile, height - y);
            auto& texture = tiles.textures[static_cast<size_t>(row) * columns + column];
            if (!texture || slatewise::gtk4::tile_changed(tiles, x, y, w, h))
                texture = slatewise::gtk4::texture_of(tiles, x, y, w, h);
            const graphene_rect_t bounds =
                GRAPHENE_RECT_INIT(static_cast<float>(x) / scale, static_cast<float>(y) / scale,
                                   static_cast<float>(w) / scale, static_cast<float>(h) / scale);
            gtk_snapshot_append_texture(snapshot, texture.get(), &bounds);
        }
    }
    tiles.shown.swap(tiles.next);
}

static void slatewise_tiled_web_view_finalize(GObject* object) {
    auto* self = reinterpret_cast<SlatewiseTiledWebView*>(object);
    delete self->tiles;
    G_OBJECT_CLASS(slatewise_tiled_web_view_parent_class)->finalize(object);
}

static void slatewise_tiled_web_view_class_init(SlatewiseTiledWebViewClass* klass) {
    GTK_WIDGET_CLASS(klass)->snapshot = slatewise_tiled_web_view_snapshot;
    G_OBJECT_CLASS(klass)->finalize = slatewise_tiled_web_view_finalize;
}

static void slatewise_tiled_web_view_init(SlatewiseTiledWebView* self) { self->tiles = new slatewise::gtk4::Tiles(); }

}  // extern "C"

namespace slatewise::gtk4 {

GType tiled_web_view_type() { return slatewise_tiled_web_view_get_type(); }

}  // namespace slatewise::gtk4
