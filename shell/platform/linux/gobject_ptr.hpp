#pragma once
// Owning handles for GLib and GObject values: the reference is dropped with
// the handle, never by hand.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace slatewise::linux_desktop {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference to a GObject of type T.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already holds (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of its own.
template <typename T>
GObjectPtr<T> share(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
// A string GLib allocated.
using GText = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace slatewise::linux_desktop
