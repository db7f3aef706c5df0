// The "Verlauf" tab; see uhistory_view.h.
#include "uhistory_view.h"

#include <utility>
#include <vector>

#include "ubrowser.h"
#include "ucontrols.h"
#include "ucore_clock.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "umain.h"
#include "urecorder.h"

namespace {

// Serves twice: as the single row Refill enters for an empty history, and as the text DrawRow
// paints for it.
const char* const EmptyText = "Noch keine Titel gehört";
const char* const SaveHint = "Den Titel aus dem Puffer als Datei speichern, wie eine Aufnahme je Titel";
const char* const NoRowHint = "Zuerst einen Titel in der Liste wählen";

struct THistoryFonts {
    PangoFontDescription* Title = SansFont(10, false);
    PangoFontDescription* Small = SansFont(8, false);
    PangoFontDescription* Time = SansFont(9, true);
};

// Made at the first call and kept until the program ends, so drawing a row creates no fonts.
const THistoryFonts& Fonts() {
    static const THistoryFonts fonts;
    return fonts;
}

// "hh:mm" for today, the day and month before it for earlier days.
void TimeLines(TDateTime t, std::string& clock, std::string& day) {
    clock = FormatClockTime(t);
    int year, month, dayOfMonth, hour, minute, second, nowYear, nowMonth, nowDay;
    DecodeDateTime(t, year, month, dayOfMonth, hour, minute, second);
    DecodeDateTime(Now(), nowYear, nowMonth, nowDay, hour, minute, second);
    day.clear();
    // The year is compared too, so the same date a year ago still gets its day line. It is not
    // shown: 3 May gives "03.05.".
    if (year != nowYear || month != nowMonth || dayOfMonth != nowDay)
        day = (dayOfMonth < 10 ? "0" : "") + std::to_string(dayOfMonth) + "." + (month < 10 ? "0" : "") +
              std::to_string(month) + ".";
}

// "/music/a.mp3" gives "a.mp3"; a path without a slash comes back whole.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `left` is in 96 dpi units, scaled here. The button starts hidden, and Show reveals it with the
// rest of the tab.
std::unique_ptr<TKlangButton> BandButton(GtkWidget* fixed, int left, const char* caption,
                                         std::function<void()> onClick) {
    auto button = std::make_unique<TKlangButton>();
    button->Place(fixed, Scale96(left), Scale96(TMainForm::ListAreaTop), Scale96(144), Scale96(30));
    button->SetGlyph(bgText);
    button->SetCaption(caption);
    button->OnClick = std::move(onClick);
    button->SetVisible(false);
    return button;
}

// A menu item whose `activate` gets `view`; the view outlives every menu of its window.
GtkWidget* AddMenuItem(GtkWidget* menu, const char* caption, GCallback activate, THistoryView* view) {
    GtkWidget* item = gtk_menu_item_new_with_label(caption);
    g_signal_connect(item, "activate", activate, view);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

}  // namespace

// Every control and the timer must exist before the closing Show(false) and Refill(), which use
// them all without null checks.
THistoryView::THistoryView(TMainForm& form) : Form(form), Alive(std::make_shared<THistoryView*>(this)) {
    TabButton = std::make_unique<TKlangButton>();
    TabButton->Place(Form.Fixed(), Scale96(358), Scale96(464), Scale96(106), Scale96(34));
    TabButton->SetGlyph(bgText);
    TabButton->SetCaption("Verlauf");
    TabButton->SetHint("Die zuletzt gehörten Titel");
    TabButton->OnClick = [this] { Form.ShowHistoryClick(); };

    // The buttons are 144 wide with gaps of 8, hence the left edges 16, 168 and 320.
    Copy = BandButton(Form.Fixed(), 16, "Titel kopieren", [this] { CopyTitle(); });
    Search = BandButton(Form.Fixed(), 168, "Im Web suchen", [this] { SearchWeb(); });
    Save = BandButton(Form.Fixed(), 320, "Titel speichern", [this] { SaveTitle(); });
    Copy->SetHint("Den Titel in die Zwischenablage kopieren");
    Search->SetHint("Den Titel im Browser suchen");

    Info = CreateLabel(9, ColMuted, false);
    PlaceWidget(Form.Fixed(), Info, Scale96(16), Scale96(TMainForm::ListAreaTop + 34), Scale96(448), Scale96(22));
    // Keeps a gtk_widget_show_all on the window from revealing the label while another tab is
    // chosen; the list gets the same below.
    gtk_widget_set_no_show_all(Info, TRUE);

    TListBoxEvents events;
    events.DrawItem = [this](cairo_t* cr, int index, int top, bool selected) { DrawRow(cr, index, top, selected); };
    events.MouseUp = [this](int button, int x, int y) { MouseUp(button, x, y); };
    // Keys need no handling here: DrawRow notices when they have moved the selection.
    events.KeyDown = [](unsigned&) {};
    ListBox = CreateListBox(Scale96(40), std::move(events));
    PlaceWidget(Form.Fixed(), ListBox, Scale96(12), Scale96(TMainForm::ListAreaTop + TMainForm::SearchBandHeight),
                Scale96(456), Scale96(224));
    gtk_widget_set_no_show_all(ListBox, TRUE);

    Watch = std::make_unique<TTimer>(1000, [this] { UpdateButtons(); }, false);
    Show(false);
    Refill();
}

THistoryView::~THistoryView() = default;

// Switches the whole tab at once, and lets the timer run only while its result can be seen. The
// buttons are refreshed right away rather than at the timer's next tick.
void THistoryView::Show(bool shown) {
    IsShown = shown;
    TabButton->SetActive(shown);
    Copy->SetVisible(shown);
    Search->SetVisible(shown);
    Save->SetVisible(shown);
    gtk_widget_set_visible(Info, shown);
    gtk_widget_set_visible(ListBox, shown);
    Watch->SetEnabled(shown);
    if (shown) UpdateButtons();
}

void THistoryView::FitHeight(int height) {
    if (WidgetHeight(ListBox) != height) gtk_widget_set_size_request(ListBox, Scale96(456), height);
}

// Selection and scroll offset are taken before the rows are replaced and put back afterwards.
// UpdateButtons comes last, since it overwrites `Chosen` with the row then selected.
void THistoryView::Refill() {
    // The rows still show the history as it was: the chosen entry is found by its id.
    const uint64_t selected = Chosen;
    const int offset = ListBoxTopOffset(ListBox);
    const THistoryList& entries = Form.Core().History().Entries();
    std::vector<std::string> rows;
    rows.reserve(entries.size() + 1);
    for (const THistoryEntry& entry : entries) rows.push_back(entry.Title);
    if (rows.empty()) rows.push_back(EmptyText);
    // Another id on top means a title was added: 7 before and 8 now shifts the view by one row. At
    // the first fill `NewestShown` is 0 and nothing shifts.
    const bool added = NewestShown != 0 && !entries.empty() && entries.front().Id != NewestShown;
    NewestShown = entries.empty() ? 0 : entries.front().Id;
    // At least one row is handed over, the placeholder if need be. DrawRow paints from the history
    // itself, not from these strings.
    ListBoxSetItems(ListBox, std::move(rows));
    // A new title comes on top: the rows looked at stay where they were.
    if (offset > 0) ListBoxScrollTo(ListBox, offset + (added ? ListBoxRowHeight(ListBox) : 0));
    // Id 0 is left out because it names no single entry: titles from an earlier run have none.
    for (size_t i = 0; selected != 0 && i < entries.size(); ++i)
        if (entries[i].Id == selected) ListBoxSetItemIndex(ListBox, int(i), false);
    UpdateButtons();
}

void THistoryView::SelectRow(int row) {
    ListBoxSetItemIndex(ListBox, row);
    UpdateButtons();
}

// The placeholder is row 0 of an empty history, so the check against the history's size turns it
// into -1. The commands therefore never act on it.
int THistoryView::SelectedRow() const {
    const int row = ListBoxItemIndex(ListBox);
    return row >= 0 && row < int(Form.Core().History().Entries().size()) ? row : -1;
}

// 0 stands both for no selection and for an entry without an id; SaveTitle stops at either.
uint64_t THistoryView::SelectedId() const {
    const int row = SelectedRow();
    return row < 0 ? 0 : Form.Core().History().Entries()[size_t(row)].Id;
}

std::string THistoryView::SelectedTitle() const {
    const int row = SelectedRow();
    return row < 0 ? std::string() : Form.Core().History().Entries()[size_t(row)].Title;
}

// Besides setting the buttons this records the selected entry in `Chosen`, which Refill needs to
// find the row again and DrawRow to notice a move. Call it after each change of selection.
void THistoryView::UpdateButtons() {
    const bool chosen = SelectedRow() >= 0;
    Copy->SetEnabled(chosen);
    Search->SetEnabled(chosen);
    const uint64_t id = SelectedId();
    Chosen = id;
    // Entries of an earlier run have no id: the buffer cannot hold them.
    const std::string blocker = !chosen ? NoRowHint : Form.Core().TitleSaveBlocker(id);
    // An empty blocker means the title can be saved; otherwise its text is the reason and becomes
    // the hint.
    Save->SetEnabled(blocker.empty());
    Save->SetHint(blocker.empty() ? SaveHint : blocker);
}

void THistoryView::CopyTitle() {
    const std::string title = SelectedTitle();
    if (title.empty()) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), title.c_str(), int(title.size()));
    Tell("Kopiert: " + title, false);
}

void THistoryView::SearchWeb() {
    const std::string title = SelectedTitle();
    if (title.empty()) return;
    if (!OpenInBrowser(WebSearchAddress(title))) Tell("Der Browser lässt sich nicht öffnen.", true);
}

// The title is copied into the callback, because the selection may have moved on by the time the
// result arrives.
void THistoryView::SaveTitle() {
    const uint64_t id = SelectedId();
    const std::string title = SelectedTitle();
    if (id == 0) return;
    // Only the view owns `Alive`, so once it is destroyed the lock fails and the result is
    // dropped. A successful lock holds the pointer, not the view itself.
    const std::weak_ptr<THistoryView*> alive = Alive;
    std::string failure;
    const auto saved = [alive, title](const TFinishResult& result) {
        if (const auto self = alive.lock()) (*self)->TitleSaved(title, result);
    };
    // False means the save was not taken on, and `failure` is shown as the reason.
    if (!Form.Core().SaveTitle(id, saved, failure)) {
        Tell(failure, true);
        return;
    }
    Tell("\u201E" + title + "\u201C wird gespeichert \u2026", false);
    UpdateButtons();
}

// Both saved outcomes pass the full path on, so that the hint can show it beside the bare file
// name; every other outcome is told as a failure.
void THistoryView::TitleSaved(const std::string& title, const TFinishResult& result) {
    switch (result.Outcome) {
        case TFinishOutcome::Saved:
            Tell("Gespeichert: " + FileNameOf(result.File), false, result.File);
            break;
        case TFinishOutcome::SavedWithoutTags:
            Tell("Gespeichert (ohne Tags): " + FileNameOf(result.File), false, result.File);
            break;
        default:
            Tell("\u201E" + title + "\u201C konnte nicht gespeichert werden.", true);
            break;
    }
    UpdateButtons();
}

// The tooltip is set on each call, and cleared when `path` is empty, so that no earlier file's
// path stays behind a newer message.
void THistoryView::Tell(const std::string& text, bool trouble, const std::string& path) {
    SetLabelColour(Info, trouble ? ColRed : ColMuted);
    Form.FitCaption(Info, text);
    // A long file name is cut in the line: the hint holds all of it, with its folder.
    gtk_widget_set_tooltip_text(Info, path.empty() ? nullptr : path.c_str());
    Form.ShowStatus(text, trouble ? ColRed : ColMuted, path);
}

void THistoryView::DrawRow(cairo_t* cr, int index, int top, bool selected) {
    const THistoryList& entries = Form.Core().History().Entries();
    // The 40 must match the row height given to CreateListBox, or rows would overlap or leave
    // gaps.
    const int right = ListBoxClientWidth(ListBox), bottom = top + Scale96(40);
    FillRect(cr, 0, top, right, bottom, selected ? ColButton : ColWindow);
    // Catches the placeholder row, and any index the history no longer covers.
    if (index < 0 || index >= int(entries.size())) {
        DrawText(cr, Fonts().Title, EmptyText, Scale96(14), top + Scale96(10), ColMuted);
        return;
    }
    const THistoryEntry& entry = entries[size_t(index)];
    // UpdateButtons stores the new id in `Chosen`, so the next paint of this row does not call it
    // again.
    if (selected && entry.Id != Chosen) UpdateButtons();  // the keys moved the selection
    std::string clock, day;
    TimeLines(entry.Time, clock, day);
    // Alone, the time sits at 11, near the row's middle; with a day below it moves up to 4.
    DrawText(cr, Fonts().Time, clock, Scale96(14), top + Scale96(day.empty() ? 11 : 4), ColAccent);
    if (!day.empty()) DrawText(cr, Fonts().Small, day, Scale96(14), top + Scale96(22), ColMuted);
    // At 96 dpi a client width of 440 leaves 360 for title and station, after 66 for the time
    // column and 14 at the right.
    const int left = Scale96(66), width = right - left - Scale96(14);
    DrawText(cr, Fonts().Title, FitTextToWidth(cr, Fonts().Title, entry.Title, width), left, top + Scale96(3), ColText);
    DrawText(cr, Fonts().Small, FitTextToWidth(cr, Fonts().Small, entry.Station, width), left, top + Scale96(22),
             ColMuted);
}

// The row under the pointer is selected before the menu opens, so its commands act on the row
// clicked. A click below the rows keeps the selection, and a right click there offers the menu for
// that one.
void THistoryView::MouseUp(int button, int x, int y) {
    const int row = ListBoxItemAtPos(ListBox, x, y);
    if (row >= 0) ListBoxSetItemIndex(ListBox, row, false);
    UpdateButtons();
    if (button == 3 && SelectedRow() >= 0) PopupMenu(3, gtk_get_current_event_time());
}

// The items carry only the view and look up the selected row when activated. PopupPassingMenu
// takes over the menu and destroys it once it closes.
void THistoryView::PopupMenu(guint button, guint32 time) {
    GtkWidget* menu = gtk_menu_new();
    using TView = THistoryView;
    AddMenuItem(menu, "Titel kopieren",
                G_CALLBACK(+[](GtkMenuItem*, gpointer view) { static_cast<TView*>(view)->CopyTitle(); }), this);
    AddMenuItem(menu, "Im Web suchen",
                G_CALLBACK(+[](GtkMenuItem*, gpointer view) { static_cast<TView*>(view)->SearchWeb(); }), this);
    GtkWidget* save =
        AddMenuItem(menu, "Titel speichern",
                    G_CALLBACK(+[](GtkMenuItem*, gpointer view) { static_cast<TView*>(view)->SaveTitle(); }), this);
    // Asked once, as the menu opens. SaveTitle still handles a refusal by the core, should the
    // buffer have changed while the menu was open.
    const std::string blocker = Form.Core().TitleSaveBlocker(SelectedId());
    gtk_widget_set_sensitive(save, blocker.empty());
    gtk_widget_set_tooltip_text(save, blocker.empty() ? SaveHint : blocker.c_str());
    gtk_widget_show_all(menu);
    PopupPassingMenu(menu, button, time);
}
