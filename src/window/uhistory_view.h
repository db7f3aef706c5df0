// The "Verlauf" tab: the titles heard (the core's history), newest first,
// each with its time, station and title; the selected title is copied,
// searched on the web or saved from the buffer ("Titel speichern", greyed
// with the reason as its hint while the buffer does not hold it). The
// buttons sit in the band above the list, and a right click on a row offers
// the same as a menu.
//
// Thread: GUI only. Lives as long as its window; the tab button, the band
// and the list are placed on the window's container.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

class TKlangButton;
class TMainForm;
class TTimer;
struct TFinishResult;

class THistoryView {
public:
    explicit THistoryView(TMainForm& form);
    ~THistoryView();
    THistoryView(const THistoryView&) = delete;
    THistoryView& operator=(const THistoryView&) = delete;

    // The tab is chosen (the band and list show, the station list hides), or another one.
    void Show(bool shown);
    bool Shown() const { return IsShown; }
    // The history changed: the rows follow, the selected title stays selected.
    void Refill();
    // The list's height as the window's height leaves it.
    void FitHeight(int height);

    // ---- Commands on the selected row (the buttons, the menu, the tests) ----
    void SelectRow(int row);  // -1: none
    int SelectedRow() const;
    void CopyTitle();
    void SearchWeb();
    void SaveTitle();
    // The buttons' state for the selected row and the buffer now.
    void UpdateButtons();

    TKlangButton& Tab() const { return *TabButton; }
    TKlangButton& CopyButton() const { return *Copy; }
    TKlangButton& SearchButton() const { return *Search; }
    TKlangButton& SaveButton() const { return *Save; }
    GtkWidget* List() const { return ListBox; }
    GtkWidget* InfoLabel() const { return Info; }

private:
    void DrawRow(cairo_t* cr, int index, int top, bool selected);
    void MouseUp(int button, int x, int y);
    void PopupMenu(guint button, guint32 time);
    void TitleSaved(const std::string& title, const TFinishResult& result);
    // Shows `text` in the band and the status line; `path`: the file it names.
    void Tell(const std::string& text, bool trouble, const std::string& path = {});
    uint64_t SelectedId() const;
    std::string SelectedTitle() const;

    TMainForm& Form;
    std::unique_ptr<TKlangButton> TabButton, Copy, Search, Save;
    GtkWidget* ListBox = nullptr;
    GtkWidget* Info = nullptr;
    // While shown: the buffer trims its oldest data, so "Titel speichern" is looked at again each second.
    std::unique_ptr<TTimer> Watch;
    bool IsShown = false;
    uint64_t Chosen = 0;       // the history entry of the selected row, as last seen
    uint64_t NewestShown = 0;  // the entry on top when the rows were filled
    // Results of saves still running reach this view only while it lives.
    std::shared_ptr<THistoryView*> Alive;
};
