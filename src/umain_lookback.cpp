// The look-back buffer ("Rückblick") in the window: started with each live
// stream, dropped with it, entered by "« 30 s" and the slider while live,
// and offered to a recording started while live. Runs on the GUI thread.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "ubass.h"
#include "ulookback.h"
#include "umain.h"
#include "urecorder_menu.h"
#include "utimeshift.h"

namespace {

// Offers the buffer length as a radio submenu and keeps a rolling buffer beside the live stream.
// SetLookbackMinutes stores the choice and, in live mode, drops, resizes or starts the buffer.
// TsLookback together with Timeshift marks a buffer begun here. EnterLookback turns it into paused
// timeshift and lifts the length limit, which KeepLookback sets again.
constexpr int32_t MinuteChoices[] = {0, 5, 15, 30, 60};

// One kbit/s is 125 bytes/s, so 128 gives 16000. Zero, negative and huge values give 0; the upper
// bound also keeps the product within int32_t.
int32_t RateOfBitrate(int32_t kbits) { return kbits > 0 && kbits < 1000000 ? kbits * 125 : 0; }

std::string ChoiceLabel(int32_t minutes) {
    return minutes == 0 ? std::string("Aus") : std::to_string(minutes) + " Minuten";
}

// One per menu item, owned by its signal connection, which deletes it when the handler goes.
struct TLookbackItem {
    TMainForm* Form;
    int32_t Minutes;
};

// group is a reference because GTK changes the list's head with each item; the next call must pass
// the new head to join the same group.
void AddChoice(GtkWidget* menu, GSList*& group, TMainForm& form, int32_t minutes) {
    GtkWidget* item = gtk_radio_menu_item_new_with_label(group, ChoiceLabel(minutes).c_str());
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    // Set before the handler is connected, so that building the menu does not count as a choice.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), form.LookbackMinutes == minutes);
    g_signal_connect_data(
        item, "toggled", G_CALLBACK(+[](GtkCheckMenuItem* self, gpointer data) {
            // A change toggles two items, the old one off and the new one on; only the latter
            // acts.
            if (!gtk_check_menu_item_get_active(self)) return;
            const auto* chosen = static_cast<TLookbackItem*>(data);
            // The pointers are compared before Form is used, as the menu may outlast the window.
            if (MainForm == chosen->Form) chosen->Form->SetLookbackMinutes(chosen->Minutes);
        }),
        new TLookbackItem{&form, minutes}, +[](gpointer data, GClosure*) { delete static_cast<TLookbackItem*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
}

}  // namespace

void AddLookbackItems(GtkWidget* menu, TMainForm& form) {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), separator);
    gtk_widget_show(separator);
    GtkWidget* parent = gtk_menu_item_new_with_label("Rückblick");
    GtkWidget* choices = gtk_menu_new();
    GSList* group = nullptr;
    bool listed = false;
    for (int32_t minutes : MinuteChoices) {
        AddChoice(choices, group, form, minutes);
        listed = listed || minutes == form.LookbackMinutes;
    }
    // A length set in player.ini by hand is offered as it is.
    if (!listed) AddChoice(choices, group, form, form.LookbackMinutes);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(parent), choices);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), parent);
    gtk_widget_show(parent);
}

void TMainForm::SetLookbackMinutes(int32_t minutes) {
    // The new length holds for this run even when saving it fails.
    LookbackMinutes = std::clamp<int32_t>(minutes, 0, MaxLookbackMinutes);
    if (!SaveLookbackMinutes(LookbackMinutes)) std::fprintf(stderr, "lookback: player.ini not written\n");
    if (PlayMode != pmLive) return;  // timeshift keeps what it holds; the change counts back in live
    if (LookbackMinutes == 0) {
        DropLookback();
    } else if (TsLookback && Timeshift) {
        // A running buffer keeps its contents and only gets a new limit.
        TsSession->SetRolling(*Timeshift, LookbackSeconds(LookbackMinutes));
    } else {
        StartLookback();
    }
    UpdateButtons();
}

void TMainForm::StartLookback() {
    if (LookbackMinutes <= 0 || LiveChannel == 0 || PlayMode != pmLive) return;
    DropLookback();
    std::error_code error;
    std::filesystem::create_directories(RecordingsFolder(), error);
    if (error) {
        std::fprintf(stderr, "lookback: no folder %s: %s\n", RecordingsFolder().c_str(), error.message().c_str());
        return;
    }
    const std::string path = RecordingsFolder() + "/" + TimeshiftBufferName(CurrentStation.Name, Now(), StreamExt);
    Timeshift = StartLookbackBuffer(*TsSession, path, RateOfBitrate(StreamBitrate), LookbackSeconds(LookbackMinutes));
    // TsLookback is still false here, as DropLookback left it, so a failed start leaves look-back
    // off.
    if (!Timeshift) return;
    TsLookback = true;
    TsTitleTimes.clear();
    TsTitles.clear();
    AddTitleMark(StreamTitle, 0.0);
    Timeshift->TitleStart = -1;  // that title began before the buffer
}

void TMainForm::DropLookback() {
    if (!TsLookback || PlayMode != pmLive) return;
    // The session lets go of the buffer before the object is destroyed.
    TsSession->DetachAll();
    Timeshift.reset();  // deletes the buffer file
    TsLookback = false;
    TsTitleTimes.clear();
    TsTitles.clear();
}

bool TMainForm::LookbackReady() const {
    return PlayMode == pmLive && TsLookback && Timeshift && Timeshift->Writing && LiveChannel != 0 && !Connecting;
}

// Needs LookbackReady() to be true: Timeshift is dereferenced and LiveChannel used unchecked.
void TMainForm::EnterLookback() {
    // While timeshift plays, nothing is trimmed: what the user went back to
    // stays, as with a paused buffer.
    TsSession->SetRolling(*Timeshift, 0);
    // Muted, not stopped: the stream must run on to fill the buffer and feed a recording.
    Bass.ChannelSetAttribute(LiveChannel, KW_ATTRIB_VOL, 0.0f);
    TsBaseSeconds = LiveSeconds();
    TsOpening = false;
    PlayMode = pmTsPaused;
}

// True means that the buffer goes on rolling as look-back; false changes nothing and leaves the
// buffer to the caller.
bool TMainForm::KeepLookback() {
    if (!TsLookback || !Timeshift || !Timeshift->Writing || LookbackMinutes <= 0) return false;
    TsSession->SetRolling(*Timeshift, LookbackSeconds(LookbackMinutes));
    return true;
}

void TMainForm::LookbackRecordArgs(TRecordRequest& request) {
    // Without these conditions the request stays as it came. LookbackReady also makes sure that
    // Timeshift is set before the next line dereferences it.
    if (Recording.Options().Format != TRecordFormat::Original || !LookbackReady()) return;
    if (!HoldsTitleStart(*Timeshift) || !Recording.RawSink()) return;
    request.RawStart = TitleStartRawStart(*TsSession, *Timeshift, *Recording.RawSink());
    request.FromTitleStart = true;
}
