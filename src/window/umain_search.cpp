// The window's search in the station directory: the "Suche" tab, its text
// field and result rows, paging, the offline copy and the click count.
#include <algorithm>

#include "ucontrols.h"
#include "uentrymenu.h"
#include "ulabels.h"
#include "ulistbox.h"
#include "umain.h"
#include "uradiobrowser.h"
#include "usearchcache.h"

namespace {

const char* const SearchingText = "Suche \u2026";
const char* const NothingFoundText = "Keine Sender gefunden";
const char* const MoreText = "Weitere laden";
const char* const EmptySearchText = "Sendernamen eingeben und Enter drücken (genre:jazz, land:de)";
// The offline copy of another search is shown only when asked for by this row.
std::string KeptOfferText(const std::string& text) {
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
    TSearchQuery Query;
    TDirectoryStations Results;
    uint64_t Running = 0;     // id of the search still awaited, 0 = none
    bool MayHaveMore = false; // the last page was full
    bool Offline = false;     // the results are the copy from an earlier search
    bool OfferKept = false;   // the directory failed: a row offers the copy of another search
    std::string Message;      // why there are no (fresh) results
    PKeptResults Kept;        // the last results found, as in the offline copy
    std::unique_ptr<TSearchCacheWriter> Writer;  // made with the first results
};

void TSearchViewDelete::operator()(TSearchView* view) const { delete view; }

void TMainForm::BuildSearchUi() {
    SearchView.reset(new TSearchView);
    SearchTab = std::make_unique<TKlangButton>();
    SearchTab->Place(Fixed, Scale96(332), Scale96(464), Scale96(132), Scale96(34));
    SearchTab->SetGlyph(bgText);
    SearchTab->SetCaption("Suche");
    SearchTab->SetHint("Sender im Verzeichnis suchen");
    SearchTab->OnClick = [this] { ShowSearchClick(); };

    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(field), int(MaxDirectoryTextBytes));
    gtk_widget_set_tooltip_text(field, FieldHint);
    gtk_widget_set_size_request(field, Scale96(448), Scale96(30));
    gtk_fixed_put(GTK_FIXED(Fixed), field, Scale96(16), Scale96(ListAreaTop));
    g_signal_connect(field, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer self) {
                         static_cast<TMainForm*>(self)->StartSearch(gtk_entry_get_text(entry));
                     }),
                     this);
    gtk_widget_set_no_show_all(field, TRUE);
    UseGermanEntryMenu(field);
    UseDarkPalette(field);
    SearchView->Field = field;

    SearchView->InfoLabel = CreateLabel(9, ColMuted, false);
    PlaceWidget(Fixed, SearchView->InfoLabel, Scale96(16), Scale96(ListAreaTop + 34), Scale96(448), Scale96(22));
    gtk_widget_set_no_show_all(SearchView->InfoLabel, TRUE);

    // Until the first search: the results kept from the last one.
    auto kept = std::make_shared<TKeptResults>();
    if (LoadSearchCache(Core.Folders().Data, kept->Text, kept->Stations)) {
        TSearchView& v = *SearchView;
        v.Kept = kept;
        v.Text = kept->Text;
        v.Results = kept->Stations;
        v.Offline = true;
        v.Message = "Gespeicherte Ergebnisse für \u201E" + v.Text + "\u201C";
        gtk_entry_set_text(GTK_ENTRY(field), v.Text.c_str());
    }
    ShowSearchNotice();
}

void TMainForm::ShowSearchNotice() {
    const TSearchView& v = *SearchView;
    SetLabelColour(v.InfoLabel, v.Offline ? ColAccent : ColMuted);
    FitCaption(v.InfoLabel, v.Offline ? KeptNotice(v.Text) : std::string());
}

void TMainForm::ShowKeptResults() {
    TSearchView& v = *SearchView;
    if (!v.Kept) return;
    v.OfferKept = false;
    v.Results = v.Kept->Stations;
    v.Text = v.Kept->Text;
    v.Query = ParseSearchText(v.Text);
    v.Offline = true;
    v.MayHaveMore = false;
    v.Message = "Gespeicherte Ergebnisse für \u201E" + v.Text + "\u201C";
    // The field names the search the rows belong to.
    gtk_entry_set_text(GTK_ENTRY(v.Field), v.Text.c_str());
    ShowSearchNotice();
    FillStationList();
}

void TMainForm::ShowSearchClick() {
    ShowSearch = true;
    FillStationList();
    if (SearchView->Field) gtk_widget_grab_focus(SearchView->Field);
}

void TMainForm::UpdateSearchControls() {
    if (!SearchView) return;
    // The field and its line have a place of their own above the list: the
    // timeshift and look-back controls stay usable beside a search.
    gtk_widget_set_visible(SearchView->Field, ShowSearch);
    gtk_widget_set_visible(SearchView->InfoLabel, ShowSearch);
    PlaceListBelowSearch(ShowSearch);
    if (SearchTab) SearchTab->SetActive(ShowSearch);
}

TStationArray TMainForm::SearchStations() const {
    TStationArray stations;
    stations.reserve(SearchView->Results.size());
    for (const TDirectoryStation& s : SearchView->Results)
        stations.push_back({s.Name, s.PlayUrl(), s.Bitrate > 0 ? std::to_string(s.Bitrate) : std::string(),
                            s.Favicon.empty() ? s.Homepage : s.Favicon});
    return stations;
}

std::vector<std::string> TMainForm::SearchExtraRows() const {
    const TSearchView& v = *SearchView;
    if (v.Running != 0 && (v.Results.empty() || v.Offline)) return {SearchingText};
    if (v.OfferKept && v.Kept) return {v.Message, KeptOfferText(v.Kept->Text)};
    if (!v.Message.empty()) return {v.Message};
    if (v.Running != 0) return {SearchingText};
    if (v.MayHaveMore) return {MoreText};
    if (v.Results.empty()) return {v.Text.empty() ? EmptySearchText : NothingFoundText};
    return {};
}

void TMainForm::StartSearch(const std::string& text) {
    TSearchView& v = *SearchView;
    const std::string cleaned = CleanDirectoryText(text);
    if (cleaned.empty()) return;
    if (!v.Client) {
        const THandOffTicket ticket = Core.Workers().Ticket();
        // The hand-off reaches this window only while it lives.
        v.Client = std::make_unique<TRadioBrowser>(DirectoryServer,
                                                   [this, ticket](TSearchResult result) {
            RunOnGuiThreadAndWait(ticket, [this, &result] { SearchFinished(std::move(result)); });
        });
    }
    v.Text = cleaned;
    v.Query = ParseSearchText(cleaned);
    v.Results.clear();
    v.MayHaveMore = false;
    v.Offline = false;
    v.OfferKept = false;
    v.Message.clear();
    v.Running = 0;
    if (v.Query.UnknownCountry.empty())
        v.Running = v.Client->Search(v.Query);
    else
        v.Message = "Land \u201E" + v.Query.UnknownCountry + "\u201C unbekannt \u2013 Ländercode angeben, etwa land:de";
    ShowSearch = true;
    ShowSearchNotice();
    FillStationList();
}

void TMainForm::LoadMoreResults() {
    TSearchView& v = *SearchView;
    if (!v.Client || v.Running != 0 || !v.MayHaveMore) return;
    v.Query.Offset = int32_t(v.Results.size());
    v.Running = v.Client->Search(v.Query);
    FillStationList();
}

void TMainForm::SearchFinished(TSearchResult result) {
    TSearchView& v = *SearchView;
    if (result.Id != v.Running) return;  // an older search that finished late
    v.Running = 0;
    if (result.Outcome == TSearchOutcome::Results) {
        v.MayHaveMore = int32_t(result.Stations.size()) >= v.Query.Limit;
        const bool firstPage = v.Query.Offset == 0;
        if (firstPage) v.Results = std::move(result.Stations);
        else v.Results.insert(v.Results.end(), std::make_move_iterator(result.Stations.begin()),
                              std::make_move_iterator(result.Stations.end()));
        v.Kept = std::make_shared<const TKeptResults>(TKeptResults{v.Text, v.Results});
        if (!v.Writer) v.Writer = std::make_unique<TSearchCacheWriter>(Core.Folders().Data);
        v.Writer->Save(v.Kept);
    } else if (v.Query.Offset == 0) {
        // Nothing new: what was found for the same search last time, marked
        // as such; the copy of another search only when the user asks.
        v.Message = result.Error;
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
        ShowStatus(result.Error, ColRed);
    }
    if (ShowSearch) FillStationList();
}

bool TMainForm::SearchRowChosen(int index) {
    if (!ShowSearch || index < int(Core.ShownList.size())) return false;
    const std::string row = ListBoxItem(StationList, index);
    if (row == MoreText) LoadMoreResults();
    if (SearchView->OfferKept && SearchView->Kept && row == KeptOfferText(SearchView->Kept->Text)) ShowKeptResults();
    return true;
}

void TMainForm::SearchStationStarted(const TStation& station) {
    if (!SearchView || !SearchView->Client || SearchView->Offline) return;
    for (const TDirectoryStation& s : SearchView->Results)
        if (s.PlayUrl() == station.Url) {
            SearchView->Client->CountClick(s.Uuid);
            return;
        }
}

void TMainForm::ShowSearchInfo(int index) {
    if (!ShowSearch || !SearchView || index < 0 || index >= int(SearchView->Results.size())) return;
    const TDirectoryStation& s = SearchView->Results[size_t(index)];
    std::string info = s.CountryCode.empty() ? "Land unbekannt" : s.CountryCode;
    info += " \u00B7 " + (s.Codec.empty() ? std::string("Format unbekannt") : s.Codec);
    if (s.Bitrate > 0) info += " \u00B7 " + std::to_string(s.Bitrate) + " kbit/s";
    if (!s.Tags.empty()) info += " \u00B7 " + s.Tags;
    if (SearchView->Offline) info += " (gespeichert)";
    SetLabelColour(SearchView->InfoLabel, ColMuted);
    FitCaption(SearchView->InfoLabel, info);
}

std::string TMainForm::SearchInfoText() const {
    return SearchView && SearchView->InfoLabel ? LabelCaption(SearchView->InfoLabel) : std::string();
}

GtkWidget* TMainForm::SearchField() const { return SearchView ? SearchView->Field : nullptr; }

GtkWidget* TMainForm::SearchInfoLabel() const { return SearchView ? SearchView->InfoLabel : nullptr; }
