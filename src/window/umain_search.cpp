// The window's search in the station directory: the "Suche" tab, its text
// field and result rows, paging, the offline copy, the click count and the
// votes ("Empfehlen").
#include <algorithm>
#include <cmath>

#include "ucontrols.h"
#include "uentrymenu.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "umain.h"
#include "uradiobrowser.h"
#include "usearchcache.h"
#include "uvotememory.h"

namespace {

// Runs the station directory search: the typed text goes to a directory client, and its answers
// become result rows, extra rows below them and a line of information. TSearchView holds the
// state; the methods change it and then call FillStationList to show it. Answers are handed to the
// GUI thread before they touch that state, and a search answer counts only while its id is still
// the one awaited. Results found are kept and saved, and can stand in when the directory fails.
// Votes take their own path through the same client and are limited by a memory of recent ones.
const char* const SearchingText = "Suche \u2026";
const char* const NothingFoundText = "Keine Sender gefunden";
// The text is also the row's identity: SearchRowChosen compares the chosen row with it to load the
// next page.
const char* const MoreText = "Weitere laden";
const char* const EmptySearchText = "Sendernamen eingeben und Enter drücken (genre:jazz, land:de)";
// The offline copy of another search is shown only when asked for by this row.
std::string KeptOfferText(const std::string& text) {
    // SearchRowChosen builds this text again to recognise the row, so the shown row and the
    // comparison must both come from here.
    return "Gespeicherte Ergebnisse f\u00FCr \u201E" + text + "\u201C zeigen";
}
std::string KeptNotice(const std::string& text) {
    return "Nicht aktuell: gespeicherte Ergebnisse f\u00FCr \u201E" + text + "\u201C \u2013 Enter sucht neu";
}

const char* const FieldHint =
    "Sender im Verzeichnis suchen: Name, genre:jazz, land:de, sprache:german, codec:aac \u2013 Enter sucht";

}  // namespace

// Everything the search tab keeps; used on the GUI thread only.
struct TSearchView {
    GtkWidget* Field = nullptr;
    GtkWidget* InfoLabel = nullptr;
    std::unique_ptr<TRadioBrowser> Client;  // made with the first search
    std::string Text;                       // the search whose results are shown
    // Belongs to Text, except that Offset moves on with paging; SearchFinished reads an Offset of
    // 0 as the first page.
    TSearchQuery Query;
    // All pages loaded so far. The position here equals the row in the list, which the info line
    // and the result menu rely on.
    TDirectoryStations Results;
    uint64_t Running = 0;     // id of the search still awaited, 0 = none
    bool MayHaveMore = false; // the last page was full
    bool Offline = false;     // the results are the copy from an earlier search
    bool OfferKept = false;   // the directory failed: a row offers the copy of another search
    std::string Message;      // why there are no (fresh) results
    // Replaced as a whole by new results, not altered in place, because the writer is handed the
    // same object.
    PKeptResults Kept;        // the last results found, as in the offline copy
    std::unique_ptr<TSearchCacheWriter> Writer;  // made with the first results
    TVoteMemory Votes;        // the stations recommended in the last ten minutes
};

// Deleting needs the complete type, so the operator is defined here, below the struct.
void TSearchViewDelete::operator()(TSearchView* view) const { delete view; }

void TMainForm::BuildSearchUi() {
    FSearchView.reset(new TSearchView);
    FSearchTab = std::make_unique<TKlangButton>();
    FSearchTab->Place(FFixed, Scale96(252), Scale96(464), Scale96(100), Scale96(34));
    FSearchTab->SetGlyph(bgText);
    FSearchTab->SetCaption("Suche");
    FSearchTab->SetHint("Sender im Verzeichnis suchen");
    FSearchTab->OnClick = [this] { ShowSearchClick(); };

    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(field), int(MaxDirectoryTextBytes));
    gtk_widget_set_tooltip_text(field, FieldHint);
    gtk_widget_set_size_request(field, Scale96(448), Scale96(30));
    gtk_fixed_put(GTK_FIXED(FFixed), field, Scale96(16), Scale96(ListAreaTop));
    g_signal_connect(field, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer self) {
                         static_cast<TMainForm*>(self)->StartSearch(gtk_entry_get_text(entry));
                     }),
                     this);
    // Keeps the field out of gtk_widget_show_all, so its visibility is left to
    // UpdateSearchControls.
    gtk_widget_set_no_show_all(field, TRUE);
    UseGermanEntryMenu(field);
    UseDarkPalette(field);
    FSearchView->Field = field;

    FSearchView->InfoLabel = CreateLabel(9, ColMuted, false);
    PlaceWidget(FFixed, FSearchView->InfoLabel, Scale96(16), Scale96(ListAreaTop + 34), Scale96(448), Scale96(22));
    gtk_widget_set_no_show_all(FSearchView->InfoLabel, TRUE);

    // Until the first search: the results kept from the last one.
    auto kept = std::make_shared<TKeptResults>();
    // Query is not filled here: MayHaveMore is still false, so no page can be requested from it
    // before StartSearch sets it.
    if (LoadSearchCache(FCore.Folders().Data, kept->Text, kept->Stations)) {
        TSearchView& v = *FSearchView;
        v.Kept = kept;
        v.Text = kept->Text;
        v.Results = kept->Stations;
        v.Offline = true;
        v.Message = "Gespeicherte Ergebnisse für \u201E" + v.Text + "\u201C";
        gtk_entry_set_text(GTK_ENTRY(field), v.Text.c_str());
    }
    ShowSearchNotice();
}

// Also wipes what ShowSearchInfo wrote about a selected row, since both use the same label: with
// fresh results the line becomes empty.
void TMainForm::ShowSearchNotice() {
    const TSearchView& v = *FSearchView;
    SetLabelColour(v.InfoLabel, v.Offline ? ColAccent : ColMuted);
    FitCaption(v.InfoLabel, v.Offline ? KeptNotice(v.Text) : std::string());
}

void TMainForm::ShowKeptResults() {
    TSearchView& v = *FSearchView;
    if (!v.Kept) return;
    v.OfferKept = false;
    v.Results = v.Kept->Stations;
    v.Text = v.Kept->Text;
    // Query still held the search that failed; it is parsed again to agree with the kept text.
    v.Query = ParseSearchText(v.Text);
    v.Offline = true;
    // No further page can be requested for kept results; it takes a new search to allow paging
    // again.
    v.MayHaveMore = false;
    v.Message = "Gespeicherte Ergebnisse für \u201E" + v.Text + "\u201C";
    // The field names the search the rows belong to.
    gtk_entry_set_text(GTK_ENTRY(v.Field), v.Text.c_str());
    ShowSearchNotice();
    FillStationList();
}

void TMainForm::ShowSearchClick() {
    LeaveHistory();
    FShowSearch = true;
    FillStationList();
    if (FSearchView->Field) gtk_widget_grab_focus(FSearchView->Field);
}

void TMainForm::UpdateSearchControls() {
    if (!FSearchView) return;
    // The field and its line have a place of their own above the list: the
    // timeshift and look-back controls stay usable beside a search.
    gtk_widget_set_visible(FSearchView->Field, FShowSearch);
    gtk_widget_set_visible(FSearchView->InfoLabel, FShowSearch);
    PlaceListBelowSearch(FShowSearch || HistoryShown());
    if (FSearchTab) FSearchTab->SetActive(FShowSearch);
}

// Keeps the order and number of Results, so list row i stays Results[i]. A bitrate of 0 or less
// becomes an empty text, and the homepage stands in for a missing favicon.
TStationArray TMainForm::SearchStations() const {
    TStationArray stations;
    stations.reserve(FSearchView->Results.size());
    for (const TDirectoryStation& s : FSearchView->Results)
        stations.push_back({s.Name, s.PlayUrl(), s.Bitrate > 0 ? std::to_string(s.Bitrate) : std::string(),
                            s.Favicon.empty() ? s.Homepage : s.Favicon});
    return stations;
}

// The first matching case wins, so the order matters. A search that has no rows yet, or only kept
// ones, shows just the searching row; after that an offer or a message comes before the paging and
// empty cases.
std::vector<std::string> TMainForm::SearchExtraRows() const {
    const TSearchView& v = *FSearchView;
    if (v.Running != 0 && (v.Results.empty() || v.Offline)) return {SearchingText};
    if (v.OfferKept && v.Kept) return {v.Message, KeptOfferText(v.Kept->Text)};
    if (!v.Message.empty()) return {v.Message};
    // Reached while a further page loads below fresh results; this row then takes the place of the
    // one that loads more.
    if (v.Running != 0) return {SearchingText};
    if (v.MayHaveMore) return {MoreText};
    if (v.Results.empty()) return {v.Text.empty() ? EmptySearchText : NothingFoundText};
    return {};
}

void TMainForm::EnsureSearchClient() {
    TSearchView& v = *FSearchView;
    if (v.Client) return;
    const THandOffTicket ticket = FCore.Workers().Ticket();
    // The hand-off reaches this window only while it lives.
    v.Client = std::make_unique<TRadioBrowser>(FDirectoryServer, [this, ticket](TSearchResult result) {
        // The call waits until the GUI thread is done, which is why result may be captured by
        // reference: this frame is still alive when SearchFinished moves from it.
        RunOnGuiThreadAndWait(ticket, [this, &result] { SearchFinished(std::move(result)); });
    });
}

void TMainForm::StartSearch(const std::string& text) {
    TSearchView& v = *FSearchView;
    const std::string cleaned = CleanDirectoryText(text);
    // Text with nothing left after cleaning changes nothing; the earlier results stay.
    if (cleaned.empty()) return;
    EnsureSearchClient();
    v.Text = cleaned;
    v.Query = ParseSearchText(cleaned);
    v.Results.clear();
    v.MayHaveMore = false;
    v.Offline = false;
    v.OfferKept = false;
    v.Message.clear();
    // Disowns a search still under way. This matters most for an unknown country, where no new id
    // follows and a late answer would otherwise replace the message.
    v.Running = 0;
    if (v.Query.UnknownCountry.empty())
        v.Running = v.Client->Search(v.Query);
    else
        v.Message = "Land \u201E" + v.Query.UnknownCountry + "\u201C unbekannt \u2013 Ländercode angeben, etwa land:de";
    FShowSearch = true;
    ShowSearchNotice();
    FillStationList();
}

void TMainForm::LoadMoreResults() {
    TSearchView& v = *FSearchView;
    // The check on Running prevents the same page from being requested twice and appended twice.
    if (!v.Client || v.Running != 0 || !v.MayHaveMore) return;
    // The next page starts after the rows already held: with 200 loaded, at 200.
    v.Query.Offset = int32_t(v.Results.size());
    v.Running = v.Client->Search(v.Query);
    FillStationList();
}

// Runs on the GUI thread through the hand-off set up in EnsureSearchClient. A first page replaces
// the rows, a later one is appended, and a failure is treated differently for each.
void TMainForm::SearchFinished(TSearchResult result) {
    TSearchView& v = *FSearchView;
    if (result.Id != v.Running) return;  // an older search that finished late
    v.Running = 0;
    if (result.Outcome == TSearchOutcome::Results) {
        // A full page is taken to mean that more may follow. With a limit of 100, 100 stations
        // leave paging on and 40 end it; if the total was exactly 100, the next page comes back
        // empty and ends it then.
        v.MayHaveMore = int32_t(result.Stations.size()) >= v.Query.Limit;
        const bool firstPage = v.Query.Offset == 0;
        if (firstPage) v.Results = std::move(result.Stations);
        else v.Results.insert(v.Results.end(), std::make_move_iterator(result.Stations.begin()),
                              std::make_move_iterator(result.Stations.end()));
        // Copies all rows so far, not just the new page, so the saved copy grows with each page.
        v.Kept = std::make_shared<const TKeptResults>(TKeptResults{v.Text, v.Results});
        if (!v.Writer) v.Writer = std::make_unique<TSearchCacheWriter>(FCore.Folders().Data);
        v.Writer->Save(v.Kept);
    } else if (v.Query.Offset == 0) {
        // Nothing new: what was found for the same search last time, marked
        // as such; the copy of another search only when the user asks.
        v.Message = result.Error;
        // Compares parsed queries, so two texts written differently still match if they parse to
        // the same query.
        if (v.Kept && ParseSearchText(v.Kept->Text) == v.Query) {
            v.Results = v.Kept->Stations;
            v.Text = v.Kept->Text;
            v.Offline = true;
            v.Message = result.Error + " \u2013 gespeicherte Ergebnisse für \u201E" + v.Text + "\u201C";
        } else {
            v.OfferKept = v.Kept != nullptr;
        }
        ShowSearchNotice();
        ShowStatus(result.Error, ColRed);
    } else {
        // A further page failed: the rows and MayHaveMore stay as they are, so the loading row
        // remains and can be chosen again.
        ShowStatus(result.Error, ColRed);
    }
    // With another tab open the results simply wait in the view; ShowSearchClick fills the list
    // when the user returns.
    if (FShowSearch) FillStationList();
}

// Returns false for station rows and outside the search, which tells the caller to play the row.
// Rows below the stations return true even if they only carry a message, so they never reach
// PlayRow.
bool TMainForm::SearchRowChosen(int index) {
    if (!FShowSearch || index < int(FCore.Lists().Shown().size())) return false;
    // Copied as text before acting, since both actions below refill the list.
    const std::string row = ListBoxItem(FStationList, index);
    if (row == MoreText) LoadMoreResults();
    if (FSearchView->OfferKept && FSearchView->Kept && row == KeptOfferText(FSearchView->Kept->Text)) ShowKeptResults();
    return true;
}

// Called for every station start, from whichever list. A click is counted only for a station in
// fresh results; the first entry with the same play URL gets it.
void TMainForm::SearchStationStarted(const TStation& station) {
    if (!FSearchView || !FSearchView->Client || FSearchView->Offline) return;
    for (const TDirectoryStation& s : FSearchView->Results)
        if (s.PlayUrl() == station.Url) {
            FSearchView->Client->CountClick(s.Uuid);
            return;
        }
}

// Rows beyond the results are ignored. Country DE, codec MP3, bitrate 128, one vote and no tags
// give "DE · MP3 · 128 kbit/s · 1 Stimme"; a missing country or codec is named as unknown, while a
// missing bitrate or tags are left out.
void TMainForm::ShowSearchInfo(int index) {
    if (!FShowSearch || !FSearchView || index < 0 || index >= int(FSearchView->Results.size())) return;
    const TDirectoryStation& s = FSearchView->Results[size_t(index)];
    std::string info = s.CountryCode.empty() ? "Land unbekannt" : s.CountryCode;
    info += " \u00B7 " + (s.Codec.empty() ? std::string("Format unbekannt") : s.Codec);
    if (s.Bitrate > 0) info += " \u00B7 " + std::to_string(s.Bitrate) + " kbit/s";
    info += " \u00B7 " + std::to_string(s.Votes) + (s.Votes == 1 ? " Stimme" : " Stimmen");
    if (!s.Tags.empty()) info += " \u00B7 " + s.Tags;
    if (FSearchView->Offline) info += " (gespeichert)";
    SetLabelColour(FSearchView->InfoLabel, ColMuted);
    FitCaption(FSearchView->InfoLabel, info);
}

std::string TMainForm::SearchInfoText() const {
    return FSearchView && FSearchView->InfoLabel ? LabelCaption(FSearchView->InfoLabel) : std::string();
}

GtkWidget* TMainForm::SearchField() const { return FSearchView ? FSearchView->Field : nullptr; }

GtkWidget* TMainForm::SearchInfoLabel() const { return FSearchView ? FSearchView->InfoLabel : nullptr; }

// Matches by play URL and, unlike the click count, also finds stations in kept results. Empty
// means not found.
std::string TMainForm::SearchUuidOf(const std::string& url) const {
    if (!FSearchView || url.empty()) return {};
    for (const TDirectoryStation& s : FSearchView->Results)
        if (s.PlayUrl() == url) return s.Uuid;
    return {};
}

void TMainForm::PopupResultMenu(int index, guint button, guint32 time) {
    if (!FShowSearch || !FSearchView || index < 0 || index >= int(FSearchView->Results.size())) return;
    ListBoxSetItemIndex(FStationList, index, false);
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Empfehlen");
    gtk_widget_set_tooltip_text(item, "Dem Senderverzeichnis eine Stimme für diesen Sender geben");
    // The handler's data pointer is already taken by the form, so the row number travels on the
    // item itself.
    g_object_set_data(G_OBJECT(item), "row", GINT_TO_POINTER(index));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer form) {
                         const int row = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(self), "row"));
                         static_cast<TMainForm*>(form)->RecommendResult(row);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    PopupPassingMenu(menu, button, time);
}

void TMainForm::RecommendResult(int index) {
    if (!FSearchView || index < 0 || index >= int(FSearchView->Results.size())) return;
    TSearchView& v = *FSearchView;
    // A reference into Results, used until the end of the method; it holds because Results is
    // changed on the GUI thread only.
    const TDirectoryStation& station = v.Results[size_t(index)];
    if (station.Uuid.empty()) return;
    // The vote is remembered before it is sent, which blocks a second one while the answer is
    // pending; VoteFinished forgets it if sending failed.
    if (!v.Votes.TryVote(station.Uuid)) {
        // Rounded to at least 1, so the message does not announce a wait of 0 minutes.
        const int minutes = std::max(1, int(std::ceil(v.Votes.SecondsLeft(station.Uuid) / 60)));
        ShowStatus("Schon empfohlen", ColMuted,
                   "\u201E" + station.Name + "\u201C wurde eben erst empfohlen, wieder in " + std::to_string(minutes) +
                       " Min.: das Verzeichnis z\u00E4hlt eine Stimme je Sender in 10 Minuten.");
        return;
    }
    // The client may not exist yet, because rows loaded from the offline copy can be recommended
    // before any search was started.
    EnsureSearchClient();
    const THandOffTicket ticket = FCore.Workers().Ticket();
    v.Client->Vote(station.Uuid, [this, ticket](TVoteResult result) {
        RunOnGuiThreadAndWait(ticket, [this, &result] { VoteFinished(std::move(result)); });
    });
    ShowStatus("Empfehlung wird gesendet \u2026", ColMuted, "\u201E" + station.Name + "\u201C");
}

// The status line says what became of the vote; its explanation holds the
// station and the directory's own words, too long for the line itself.
void TMainForm::VoteFinished(TVoteResult result) {
    TSearchView& v = *FSearchView;
    // Looked up again by id because a new search may have replaced the rows since the vote was
    // sent; without a match the message uses a general word for the name.
    const auto station = std::find_if(v.Results.begin(), v.Results.end(),
                                      [&](const TDirectoryStation& s) { return s.Uuid == result.Uuid; });
    const std::string name = station == v.Results.end() ? std::string("Sender") : "\u201E" + station->Name + "\u201C";
    const std::string said = "Verzeichnis: " + (result.Message.empty() ? std::string("keine Nachricht") : result.Message);
    switch (result.Outcome) {
        case TVoteOutcome::Counted:
            // Raises the count in the shown results only; the kept copy is not touched.
            if (station != v.Results.end()) ++station->Votes;
            ShowStatus("Empfohlen: " + name, ColAccent, name + " \u2013 " + said);
            break;
        case TVoteOutcome::Refused:
            ShowStatus("Nicht gez\u00E4hlt", ColMuted, name + " \u2013 " + said);
            break;
        case TVoteOutcome::Failed:
            v.Votes.Forget(result.Uuid);  // it never counted: the user may try again
            ShowStatus("Empfehlung nicht gesendet", ColRed, name + ": " + result.Message);
            break;
    }
    const int selected = FStationList ? ListBoxItemIndex(FStationList) : -1;
    // The info line is rewritten only if the voted station is still the selected row, so another
    // row's details are not overwritten. The -1 for a missing list matches no row.
    if (FShowSearch && station != v.Results.end() && selected == int(station - v.Results.begin())) ShowSearchInfo(selected);
}
