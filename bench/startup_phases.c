/* Preloaded into a WebKitGTK program (the shell on either backend, or a bare window) by
 * startup_phases.mjs: time-stamps the start-up's phases as seen from the UI process and appends
 * them to $SLATEWISE_PHASE_LOG as "<phase> <µs since the epoch>". Works on GTK 3 and GTK 4 alike:
 * it links neither and finds the toolkit's calls at run time. The web and network processes are
 * started inside WebKit's sandbox, where this file is not visible; the runner sees them through
 * /proc instead. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-object.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef int (*Init)(void*, void*);
typedef void* (*Make)(void*, void*);
typedef void (*Call)(void*, void*);

static void mark(const char* phase) {
    const char* path = getenv("SLATEWISE_PHASE_LOG");
    if (!path) return;
    char line[128];
    int n = snprintf(line, sizeof line, "%s %lld\n", phase, (long long)g_get_real_time());
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) < 0) { /* nothing to do in a benchmark's probe */
    }
    close(fd);
}

static int is_ui_process(void) {
    /* Only the program itself: helpers it runs (xdg-dbus-proxy, bwrap) inherit the preload. */
    static int known = -1;
    if (known < 0) known = dlsym(RTLD_DEFAULT, "gtk_init_check") != NULL;
    return known;
}

__attribute__((constructor)) static void on_exec(void) {
    if (is_ui_process()) mark("process");
}

static int gtk_major(void) {
    int (*major)(void) = (int (*)(void))dlsym(RTLD_DEFAULT, "gtk_get_major_version");
    return major ? major() : 0;
}

/* GTK 3 takes (argc, argv), GTK 4 nothing: the extra arguments are harmless on x86-64. */
#define WRAP_INIT(name)                                  \
    int name(void* a, void* b) {                         \
        static Init real;                                \
        if (!real) real = (Init)dlsym(RTLD_NEXT, #name); \
        mark("gtk_init");                                \
        int ok = real(a, b);                             \
        mark("display_open");                            \
        return ok;                                       \
    }
WRAP_INIT(gtk_init_check)

void gtk_init(void* a, void* b) {
    static Call real;
    if (!real) real = (Call)dlsym(RTLD_NEXT, "gtk_init");
    mark("gtk_init");
    real(a, b);
    mark("display_open");
}

static void once(const char* phase) {
    /* The first of each phase only; the list is short. */
    static const char* seen[32];
    for (int i = 0; i < 32 && seen[i]; ++i)
        if (strcmp(seen[i], phase) == 0) return;
    for (int i = 0; i < 32; ++i)
        if (!seen[i]) {
            seen[i] = phase;
            break;
        }
    mark(phase);
}

#define WRAP_MAKE(name, phase)                           \
    void* name(void* a, void* b) {                       \
        static Make real;                                \
        if (!real) real = (Make)dlsym(RTLD_NEXT, #name); \
        void* made = real(a, b);                         \
        once(phase);                                     \
        return made;                                     \
    }
WRAP_MAKE(webkit_web_context_new, "web_context")
WRAP_MAKE(webkit_web_context_new_with_website_data_manager, "web_context")
WRAP_MAKE(webkit_network_session_new, "network_session")
/* The shell's own steps between the display and the first load. */
WRAP_MAKE(gtk_popover_menu_bar_new_from_model, "menu_bar")
WRAP_MAKE(gtk_menu_bar_new, "menu_bar")
WRAP_MAKE(webkit_user_content_manager_new, "view_parts")
WRAP_MAKE(gtk_window_new, "window_new")

void g_set_application_name(const char* name) {
    static Call real;
    if (!real) real = (Call)dlsym(RTLD_NEXT, "g_set_application_name");
    once("build");
    real((void*)name, NULL);
}

static int committed;

static void on_frame(void* clock, gpointer data) {
    (void)clock;
    (void)data;
    once("first_frame");
    if (committed) once("first_frame_after_commit");
}

static void watch_frames(void* window) {
    void* clock = NULL;
    if (gtk_major() == 4) {
        void* (*native_surface)(void*) = (void* (*)(void*))dlsym(RTLD_DEFAULT, "gtk_native_get_surface");
        void* (*surface_clock)(void*) = (void* (*)(void*))dlsym(RTLD_DEFAULT, "gdk_surface_get_frame_clock");
        void* surface = native_surface(window);
        if (surface) clock = surface_clock(surface);
    } else {
        void* (*widget_clock)(void*) = (void* (*)(void*))dlsym(RTLD_DEFAULT, "gtk_widget_get_frame_clock");
        clock = widget_clock(window);
    }
    if (clock) g_signal_connect(clock, "after-paint", G_CALLBACK(on_frame), NULL);
}

static void on_mapped(GObject* object, GParamSpec* property, gpointer data) {
    (void)property;
    (void)data;
    gboolean mapped = FALSE;
    g_object_get(object, "mapped", &mapped, NULL);
    if (mapped) once("window_mapped");
}

static gboolean on_map_event(void* widget, void* event, gpointer data) {
    (void)widget;
    (void)event;
    (void)data;
    once("window_mapped");
    return FALSE;
}

/* Both programs show the window, then load the first address. */
static void* shown_window;

static void shown(void* window) {
    /* The shell shows parts of the window too; only the window counts. */
    if (!g_type_is_a(G_OBJECT_TYPE(window), g_type_from_name("GtkWindow"))) return;
    once("window_shown");
    if (shown_window) return;
    shown_window = window;
    watch_frames(window);
    if (gtk_major() == 4) {
        void* (*native_surface)(void*) = (void* (*)(void*))dlsym(RTLD_DEFAULT, "gtk_native_get_surface");
        GObject* surface = native_surface(window);
        if (surface) {
            g_signal_connect(surface, "notify::mapped", G_CALLBACK(on_mapped), NULL);
            on_mapped(surface, NULL, NULL);
        }
    } else {
        g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), NULL);
    }
}

void gtk_window_present(void* window) {
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "gtk_window_present");
    mark("show_asked");
    real(window);
    shown(window);
}

void gtk_widget_show_all(void* widget) {
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "gtk_widget_show_all");
    mark("show_asked");
    real(widget);
    shown(widget);
}

static void on_load_changed(void* view, int event, gpointer data) {
    (void)view;
    (void)data;
    static const char* names[] = {"load_started", "load_redirected", "load_committed", "load_finished"};
    if (event == 2) committed = 1;
    if (event >= 0 && event < 4) once(names[event]);
}

void webkit_web_view_load_uri(void* view, const char* uri) {
    static Call real;
    if (!real) real = (Call)dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    once("load_asked");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    real(view, (void*)uri);
}
