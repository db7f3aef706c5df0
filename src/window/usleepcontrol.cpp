// The sleep timer's button, menus and ticks; see usleepcontrol.h.
#include "usleepcontrol.h"

#include <cmath>
#include <functional>

#include "ubass.h"
#include "ucontrols.h"
#include "umain.h"
#include "uplayer_core.h"

namespace {

constexpr unsigned TickMs = 100;  // ten loudness steps a second while it fades
constexpr const char* Moon = "\u263E";

struct TChoice {
    const char* Label;
    int Minutes;
};
// Choose tests only the sign of Minutes: above 0 starts a countdown, 0 waits for the title to end,
// below 0 switches off. AddChoices hides the negative entry while nothing runs.
constexpr TChoice Choices[] = {{"15 Minuten", 15}, {"30 Minuten", 30}, {"45 Minuten", 45}, {"60 Minuten", 60},
                               {"90 Minuten", 90}, {"Ende des Titels", 0}, {"Aus", -1}};

}  // namespace

TSleepControl::TSleepControl(TPlayerCore& core, GtkWidget* fixed, int left, int top, int size)
    : Core(core),
      Timer({[this](double gain) {
                 // The gain scales the user's own volume and leaves Volume() itself unchanged:
                 // Volume() 80 at gain 0.5 sets 4000.
                 if (Core.Connection().AudioOk())
                     Bass.SetConfig(KW_CONFIG_GVOL_STREAM, uint32_t(std::lround(Core.Connection().Volume() * 100 * gain)));
             },
             [this] { Core.StopPlayback(); }, [this] { return Core.Recording().Recording(); }}) {
    Button = std::make_unique<TKlangButton>();
    Button->Place(fixed, Scale96(left), Scale96(top), Scale96(size), Scale96(size));
    Button->SetGlyph(bgText);
    Button->SetCaption(Moon);
    Button->SetHint("Schlummerfunktion (Strg+S)");
    Button->OnClick = [this] { PopupMenu(1, gtk_get_current_event_time()); };
    Button->OnContextMenu = Button->OnClick;
    Ticker = std::make_unique<TTimer>(TickMs, [this] { Tick(); }, false);
}

// Defined here because the header only forward-declares TKlangButton and TTimer, and unique_ptr
// needs the complete types to delete them.
TSleepControl::~TSleepControl() = default;

void TSleepControl::AddChoices(GtkWidget* menu) {
    for (const TChoice& choice : Choices) {
        if (choice.Minutes < 0 && !Timer.Active()) continue;
        GtkWidget* item = gtk_menu_item_new_with_label(choice.Label);
        // The number travels inside the pointer itself, so nothing has to be freed. 0 is stored as
        // a null pointer and reads back as 0.
        g_object_set_data(G_OBJECT(item), "kw-minutes", GINT_TO_POINTER(choice.Minutes));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                             static_cast<TSleepControl*>(self)->Choose(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "kw-minutes")));
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
}

void TSleepControl::PopupMenu(guint button, guint32 time) {
    GtkWidget* menu = gtk_menu_new();
    AddChoices(menu);
    PopupPassingMenu(menu, button, time);
}

void TSleepControl::Choose(int minutes) {
    if (minutes > 0)
        Timer.StartMinutes(minutes);
    else if (minutes == 0)
        Timer.StartAtTitleEnd(Core.Metadata().StreamTitle());
    else
        Timer.Cancel();
    // Taking the state from the timer covers all three branches, so a cancelled timer stops the
    // ticks here as well.
    Ticker->SetEnabled(Timer.Active());
    ShowRemaining();
}

void TSleepControl::Tick() {
    Timer.Tick(Core.Connection().PlayWanted(), Core.Metadata().StreamTitle());
    // The timer can end inside its own Tick. ShowRemaining still has to run once afterwards, or
    // the button would keep the last remaining time.
    if (!Timer.Active()) Ticker->SetEnabled(false);
    ShowRemaining();
}

void TSleepControl::ShowRemaining() {
    std::string caption = Moon;
    const double remaining = Timer.RemainingSeconds();
    if (remaining >= 0) {
        // Rounded up twice, so the button never shows less than is left: 61 s gives 2', 59.2 s
        // becomes 60 and gives 1', 58.5 s gives 59". A negative value leaves the moon.
        const long seconds = std::lround(std::ceil(remaining));
        caption = seconds >= 60 ? std::to_string((seconds + 59) / 60) + "'" : std::to_string(seconds) + "\"";
    }
    const std::string hint = Timer.Active() ? Timer.Describe() : "Schlummerfunktion (Strg+S)";
    // With ten ticks a second the text is mostly unchanged, so the button is touched only when
    // caption or hint differ.
    if (caption + hint == Shown) return;
    Shown = caption + hint;
    Button->SetCaption(caption);
    Button->SetActive(Timer.Active());
    Button->SetHint(hint);
}
