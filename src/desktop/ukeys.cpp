// Keys and mouse wheel of the main window; see ukeys.h.
#include "ukeys.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "ucontrols.h"
#include "ulistbox.h"
#include "uplayer_core.h"

namespace {

// Turns key presses and wheel turns in the main window into player commands, volume steps and a
// selection in the station list. The constructor hooks two GTK signals, which lead to KeyPress and
// VolumeWheel. KeyPress sifts a key in a fixed order: media keys, Ctrl shortcuts, focus in a text
// field, then space and the volume signs. A printable character left over goes to FindStation,
// which has TTypeToFind match it against the names shown. A handler's true ends GTK's handling of
// the event, false passes it on.
constexpr int VolumeStep = 5;

int64_t MonotonicMs() { return g_get_monotonic_time() / 1000; }

}  // namespace

std::string FoldForFind(const std::string& text) {
    // Text that is not valid UTF-8 comes back unchanged, because the GLib calls below need valid
    // input.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    // Decomposed, the accents are marks of their own and can be dropped.
    gchar* decomposed = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKD);
    if (!decomposed) return text;
    std::string bare;
    // "Café" arrives as "Cafe" plus a combining accent; the accent is skipped and the folding
    // below gives "cafe".
    for (const gchar* p = decomposed; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_ismark(c)) continue;
        char utf8[6];
        bare.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    }
    g_free(decomposed);
    // Unicode case folding, the same in every locale.
    gchar* folded = g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size()));
    std::string result = folded ? folded : bare;
    g_free(folded);
    return result;
}

// Active is asked before LastMs moves on, so the pause is measured from the previous key. With "r"
// at 0 ms and "o" at 600 the text is "ro"; a key at 1600 starts anew, as 1000 is not below the
// limit. Text that matches nothing stays until such a pause.
int TTypeToFind::Type(const std::string& typed, int64_t nowMs, const std::vector<std::string>& names) {
    if (!Active(nowMs)) Text.clear();
    Text += FoldForFind(typed);
    LastMs = nowMs;
    for (size_t i = 0; i < names.size(); ++i)
        if (FoldForFind(names[i]).compare(0, Text.size(), Text) == 0) return static_cast<int>(i);
    return -1;
}

TWindowKeys::TWindowKeys(TPlayerCore& core, TKeysWindow window) : Core(core), Parts(std::move(window)) {
    // GLib writes null through this address when the window goes, so the member must stay where it
    // is in memory.
    g_object_add_weak_pointer(G_OBJECT(Parts.Window), reinterpret_cast<gpointer*>(&Parts.Window));
    // Runs before the window's own handler hands the key to the focused widget, so KeyPress has to
    // let through what a text field needs.
    g_signal_connect(Parts.Window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                         return static_cast<TWindowKeys*>(self)->KeyPress(*event);
                     }),
                     this);
    GtkWidget* slider = Parts.Volume->Widget();
    SliderWidget = slider;
    g_object_add_weak_pointer(G_OBJECT(SliderWidget), reinterpret_cast<gpointer*>(&SliderWidget));
    gtk_widget_add_events(slider, GDK_SCROLL_MASK);
    g_signal_connect(slider, "scroll-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer self) -> gboolean {
                         return static_cast<TWindowKeys*>(self)->VolumeWheel(*event);
                     }),
                     this);
}

TWindowKeys::~TWindowKeys() {
    // The window normally went first, and its children with it.
    if (Parts.Window) {
        // Handler and weak pointer both hold addresses inside this object and must not outlive it.
        g_signal_handlers_disconnect_by_data(Parts.Window, this);
        g_object_remove_weak_pointer(G_OBJECT(Parts.Window), reinterpret_cast<gpointer*>(&Parts.Window));
    }
    if (SliderWidget) {
        g_signal_handlers_disconnect_by_data(SliderWidget, this);
        g_object_remove_weak_pointer(G_OBJECT(SliderWidget), reinterpret_cast<gpointer*>(&SliderWidget));
    }
}

bool TWindowKeys::KeyPress(const GdkEventKey& event) {
    // Shift and the lock keys are left out, so "+" typed with Shift still counts as a plain key
    // and Ctrl+Shift+Q as Ctrl+Q.
    const guint modifiers = event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK);
    switch (event.keyval) {
        case GDK_KEY_AudioPlay:  // most keyboards have one play/pause key
            Core.MediaPlayPause();
            return true;
        case GDK_KEY_AudioPause:
            Core.MediaPause();
            return true;
        case GDK_KEY_AudioStop:
            Core.MediaStop();
            return true;
        case GDK_KEY_AudioNext:
            Core.StepStation(+1);
            return true;
        case GDK_KEY_AudioPrev:
            Core.StepStation(-1);
            return true;
        default:
            break;
    }
    if (modifiers == GDK_CONTROL_MASK && (event.keyval == GDK_KEY_q || event.keyval == GDK_KEY_Q)) {
        if (Parts.Close) Parts.Close();
        return true;
    }
    if (modifiers == GDK_CONTROL_MASK && (event.keyval == GDK_KEY_s || event.keyval == GDK_KEY_S)) {
        if (Parts.SleepMenu) Parts.SleepMenu();
        return true;
    }
    if (modifiers != 0) return false;
    // Typing into a text field (the search) is the field's, blanks and signs included.
    if (GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(Parts.Window)))) return false;
    const int64_t now = MonotonicMs();
    switch (event.keyval) {
        case GDK_KEY_space:
            // A space soon after "radio" searches for "radio " instead of starting or stopping the
            // player.
            if (Find.Active(now)) return FindStation(' ', now);  // part of a name being typed
            Core.ToggleStartStop();
            return true;
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            StepVolume(+VolumeStep);
            return true;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            StepVolume(-VolumeStep);
            return true;
        default:
            break;
    }
    const gunichar typed = gdk_keyval_to_unicode(event.keyval);
    // Keys without a character give 0, and isgraph rejects blanks and control characters.
    if (typed != 0 && g_unichar_isgraph(typed)) return FindStation(typed, now);
    return false;  // arrows, Enter, ...: the focused control's
}

bool TWindowKeys::VolumeWheel(const GdkEventScroll& event) {
    if (event.direction == GDK_SCROLL_UP) StepVolume(+VolumeStep);
    if (event.direction == GDK_SCROLL_DOWN) StepVolume(-VolumeStep);
    // Used up in every direction, so the slider's own scroll handling does not move it as well.
    return true;
}

void TWindowKeys::StepVolume(int delta) {
    // Stops at the ends: 98 + 5 gives 100, 3 - 5 gives 0.
    Parts.Volume->SetPosition(std::clamp(Parts.Volume->Position() + delta, 0, 100));
}

bool TWindowKeys::FindStation(gunichar typed, int64_t nowMs) {
    // The index found among these names is used as the row in the list box, so both must have the
    // same order.
    const TStationArray& shown = Core.Lists().Shown();
    if (shown.empty() || !Parts.StationList) return false;
    std::vector<std::string> names;
    names.reserve(shown.size());
    for (const TStation& station : shown) names.push_back(station.Name);
    char utf8[6];
    const int index = Find.Type(std::string(utf8, static_cast<size_t>(g_unichar_to_utf8(typed, utf8))), nowMs, names);
    if (index >= 0) {
        ListBoxSetItemIndex(Parts.StationList, index);
        // Enter now plays it: the list has the focus.
        gtk_widget_grab_focus(ListBoxArea(Parts.StationList));
    }
    // A character without a match is used up too, so the focused control does not act on it.
    return true;
}
