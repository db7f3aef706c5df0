// The keyboard and the mouse wheel in the main window: Space = the big
// start/stop button, the media keys as over MPRIS, + / - and the wheel over
// the volume slider = volume +-5, Ctrl+Q = the close button, and type-to-find
// in the station list. Keys reach this only while the main window itself has
// the focus; dialogs are windows of their own.
// Thread: GUI only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TKlangSlider;
class TPlayerCore;

// The window's parts the keys work on.
struct TKeysWindow {
    GtkWidget* Window = nullptr;
    TKlangSlider* Volume = nullptr;   // + and - and the wheel move it
    GtkWidget* StationList = nullptr;  // type-to-find selects in it
    std::function<void()> Close;       // as the close button does
    std::function<void()> SleepMenu;   // Ctrl+S: the sleep timer's choices
};

// The text as type-to-find compares it: case folded, accents removed.
std::string FoldForFind(const std::string& text);

// The text typed so far; a pause of a second starts it anew.
class TTypeToFind {
public:
    static constexpr int64_t ResetAfterMs = 1000;

    // Adds `typed` (UTF-8) at time `nowMs`; returns the index of the first of
    // `names` that starts with all text typed, or -1.
    int Type(const std::string& typed, int64_t nowMs, const std::vector<std::string>& names);
    // Something was typed within the last second.
    bool Active(int64_t nowMs) const { return !Text.empty() && nowMs - LastMs < ResetAfterMs; }

private:
    std::string Text;  // folded
    int64_t LastMs = 0;
};

class TWindowKeys {
public:
    TWindowKeys(TPlayerCore& core, TKeysWindow window);
    ~TWindowKeys();
    TWindowKeys(const TWindowKeys&) = delete;
    TWindowKeys& operator=(const TWindowKeys&) = delete;

    bool KeyPress(const GdkEventKey& event);  // true: the key was used
    bool VolumeWheel(const GdkEventScroll& event);

private:
    void StepVolume(int delta);
    bool FindStation(gunichar typed, int64_t nowMs);

    TPlayerCore& Core;
    TKeysWindow Parts;  // Window is cleared when GTK finalizes it
    GtkWidget* SliderWidget = nullptr;  // the same
    TTypeToFind Find;
};
