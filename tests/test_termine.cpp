// The schedule dialog under Xvfb: adding (and its three messages), deleting,
// the calendar's months, hiding instead of closing, and the station choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "ucalendar.h"
#include "ucontrols.h"
#include "ucore_clock.h"
#include "ucore_schedule.h"
#include "ucore_stations.h"
#include "udialogs.h"
#include "utermine.h"

namespace {

// Seconds are fixed at zero, because the schedule file keeps a start only to the minute
// (202605010630).
TDateTime At(int y, int mo, int d, int h, int mi) { return EncodeDateTime(y, mo, d, h, mi, 0); }

const TStation Jazz{"Jazz", "http://127.0.0.1/jazz", ""};
const TStation Rock{"Rock", "http://127.0.0.1/rock", ""};
const TStation Talk{"Talk", "http://127.0.0.1/talk", ""};

// Each test drives the dialog's real widgets as a user would and then compares three views of the
// result: the entries in Book, the rows of the list and the text of the saved file. GoogleTest
// builds a new fixture for each test, so no entries or files carry over between them.
class TermineDialogTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, since GTK is initialised once per process. gtk_init_check
    // reports a display it can't open by returning FALSE, where gtk_init would end the test
    // program.
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/with-test-env.sh)";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    void SetUp() override {
        Schedule.clear();
        // The clock must be in place before the form is built, because the calendar starts on the
        // provider's date. The lambda reads Clock at each call, so a test moves the time by
        // assigning to that member.
        SetNowProvider([this] { return Clock; });
        // Messages are collected instead of shown, as a modal box would block the test. The second
        // hook answers yes to any question.
        SetMessageBoxHooks({[this](const std::string& text) { Messages.push_back(text); },
                            [](const std::string&) { return true; }});
        Form = std::make_unique<TTermineForm>(Book, nullptr);
    }

    // The form goes first because it works on Book. The message and clock hooks capture this
    // fixture, so they must be taken out before it is destroyed, or a later call would reach a
    // dead object.
    void TearDown() override {
        Form.reset();
        SetMessageBoxHooks({});
        SetNowProvider({});
        Schedule.clear();
        Temp.reset();
    }

    // Sets the inputs without pressing a button. Months count from 1, and the spin buttons clamp
    // what lies outside their range. The repeat value doubles as the row index of the combo, so
    // the order of TRepeat and the order of the combo's rows must stay the same.
    void Choose(int year, int month, int day, int hour, int minute, int duration, TRepeat repeat) {
        CalendarSelectDate(Form->DateCalendar, year, month, day);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->HourEdit), hour);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->MinuteEdit), minute);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->DurationEdit), duration);
        gtk_combo_box_set_active(GTK_COMBO_BOX(Form->RepeatCombo), repeat);
    }

    // Offers just this one station, which makes it the chosen one, and adds a once-only entry of
    // 60 minutes. A refusal is not reported here: it shows only in Messages, which the caller has
    // to check.
    void Add(const TStation& station, int year, int month, int day, int hour, int minute) {
        Form->SetStations({station}, {});
        Choose(year, month, day, hour, minute, 60, rpOnce);
        gtk_button_clicked(GTK_BUTTON(Form->AddButton));
    }

    // Reads the list from the view's model, so it gives what the dialog displays and not what Book
    // holds. An empty list gives an empty vector.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(Form->TerminList));
        GtkTreeIter it;
        for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
             ok = gtk_tree_model_iter_next(model, &it)) {
            gchar* text = nullptr;
            // For a string column GTK hands out a newly allocated copy, which is why it is freed
            // below. The -1 ends the list of columns.
            gtk_tree_model_get(model, &it, 0, &text, -1);
            rows.emplace_back(text ? text : "");
            g_free(text);
        }
        return rows;
    }

    // Rows count from 0. The selection does not take over the path, so it is freed here.
    void SelectRow(int index) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
        gtk_tree_selection_select_path(
            gtk_tree_view_get_selection(GTK_TREE_VIEW(Form->TerminList)), path);
        gtk_tree_path_free(path);
    }

    // GTK returns null when no row is active, which becomes an empty string here. Otherwise the
    // text is a copy that the caller must free.
    std::string ComboText(GtkWidget* combo) const {
        gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
        std::string result = text ? text : "";
        g_free(text);
        return result;
    }

    std::string ScheduleFile() const { return kwtest::ReadFile(AppFolder + "termine.txt"); }

    // The first line of the saved file. Tests put it before the expected entries and compare the
    // whole text, so an extra or missing line also fails.
    static std::string Header() {
        return "# Klangwerft Player - Aufnahme-Termine (wird vom Player verwaltet)\n";
    }

    // Early enough that an entry at 20:00 on the same day still lies ahead. Tests that need a past
    // entry move it.
    TDateTime Clock = At(2026, 1, 5, 18, 0);  // a Monday
    std::vector<std::string> Messages;
    // The program folder, made before the schedule that keeps its file there.
    std::unique_ptr<kwtest::TempFolder> Temp = std::make_unique<kwtest::TempFolder>("kwtermine");
    std::string Folder = Temp->Path().string();
    // The slash is needed because the file name is appended directly. Members are initialised in
    // the order they are declared, so Temp, Folder, AppFolder and Book must stay in this order.
    std::string AppFolder = Folder + "/";
    TSchedule Book{AppFolder};              // what the dialog edits
    // A reference to the entries themselves: a test that clears or extends it changes what the
    // dialog works on, but neither saves the file nor refills the list.
    TTerminArray& Schedule = Book.Entries;
    // Built in SetUp and not here, so that the clock and message hooks are already in place.
    std::unique_ptr<TTermineForm> Form;
};
using Termine = TermineDialogTest;

TEST_F(Termine, BuiltWithItsLayoutAndDefaults) {
    GtkWindow* window = GTK_WINDOW(Form->Window);
    EXPECT_STREQ(gtk_window_get_title(window), "Terminkalender - Timer-Aufnahme");
    EXPECT_FALSE(gtk_window_get_resizable(window));
    EXPECT_FALSE(Form->Visible());

    GtkRequisition client;
    // Measures the window's child, so the sizes are those of the content without the window
    // manager's frame. Scale96 is applied to the expected values too, which keeps the test
    // independent of the display's scaling.
    gtk_widget_size_request(gtk_bin_get_child(GTK_BIN(window)), &client);
    EXPECT_EQ(client.width, Scale96(560));
    EXPECT_EQ(client.height, Scale96(620));

    // Today's date.
    int year = 0, month = 99, day = 0;
    // The variables start with values that are no valid date, so an output the call left untouched
    // would fail the checks below.
    CalendarGetDate(Form->DateCalendar, year, month, day);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 5);

    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Form->HourEdit)), 20);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Form->MinuteEdit)), 0);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Form->DurationEdit)), 60);
    EXPECT_EQ(ComboText(Form->RepeatCombo), "Einmalig");
    GtkTreeModel* repeats = gtk_combo_box_get_model(GTK_COMBO_BOX(Form->RepeatCombo));
    EXPECT_EQ(gtk_tree_model_iter_n_children(repeats, nullptr), 4);
    // Selecting by the enum value proves that the combo's rows follow TRepeat: rpWeekdays is 2,
    // the third of the four rows.
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->RepeatCombo), rpWeekdays);
    EXPECT_EQ(ComboText(Form->RepeatCombo), "Montag bis Freitag");

    // The spin edits keep their limits.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->DurationEdit), 20000);
    // 20000 is clamped to the upper limit of 10080 minutes, which is 7 * 24 * 60, or seven days.
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Form->DurationEdit)), 10080);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Form->InfoLabel)),
                 "Aufnahmen: MP3, 128 kbit/s, Ordner AUFNAHME neben dem Player.\n"
                 "Der Player muss zur Startzeit laufen (Fenster minimiert ist in Ordnung),\n"
                 "der Rechner darf dann nicht im Standby sein.");
}

TEST_F(Termine, AddWithoutStationAsksForOne) {
    Form->SetStations({}, {});
    gtk_button_clicked(GTK_BUTTON(Form->AddButton));
    // The preset start of 20:00 is still ahead of the clock's 18:00, so it is the empty station
    // list that gets the entry refused, not its time.
    EXPECT_EQ(Messages, std::vector<std::string>{"Bitte zuerst einen Sender auswählen."});
    EXPECT_TRUE(Schedule.empty());
}

// Once-only entries whose end has passed are refused; begun ones and
// repeating ones are accepted.
TEST_F(Termine, PastEntryRules) {
    // The entry is the same in each case, 5 January from 20:00 to 21:00, and just the clock and
    // the repeat change. At 21:00 sharp a once-only entry already counts as past, while at 20:30
    // half of it is left and it is accepted. Row stays null for refused cases and is not read
    // there.
    struct Case {
        const char* Name;
        TDateTime Now;
        TRepeat Repeat;
        bool Accepted;
        const char* Row;
    } cases[] = {
        {"ended", At(2026, 1, 5, 22, 0), rpOnce, false, nullptr},
        {"ends now", At(2026, 1, 5, 21, 0), rpOnce, false, nullptr},
        {"begun", At(2026, 1, 5, 20, 30), rpOnce, true, "Mo 05.01.2026  20:00 Uhr  (1 h 0 min)  Jazz"},
        {"daily in the past", At(2026, 1, 5, 22, 0), rpDaily, true,
         "täglich ab 05.01.2026  20:00 Uhr  (1 h 0 min)  Jazz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One form serves all the cases, so entries and messages of the case before must go first.
        Schedule.clear();
        Messages.clear();
        // A file left by an accepted case would make the check for no file fail in a refused case
        // after it. Removing a file that does not exist is not an error.
        std::filesystem::remove(AppFolder + "termine.txt");
        Clock = c.Now;
        Form->SetStations({Jazz}, {});
        Choose(2026, 1, 5, 20, 0, 60, c.Repeat);
        gtk_button_clicked(GTK_BUTTON(Form->AddButton));
        if (c.Accepted) {
            EXPECT_TRUE(Messages.empty());
            ASSERT_EQ(Schedule.size(), 1u);
            EXPECT_EQ(Rows(), std::vector<std::string>{c.Row});
        } else {
            EXPECT_EQ(Messages, std::vector<std::string>{"Dieser Termin liegt in der Vergangenheit."});
            EXPECT_TRUE(Schedule.empty());
            EXPECT_FALSE(std::filesystem::exists(AppFolder + "termine.txt"));
        }
    }
}

TEST_F(Termine, AddedEntryIsSavedWithTheCalendarMonth) {
    Form->SetStations({Jazz, Rock}, {});
    // Has to follow SetStations, which fills the combo. Index 1 is Rock, so a dialog that took the
    // first station regardless would fail below.
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->StationCombo), 1);
    Choose(2026, 5, 1, 6, 30, 45, rpWeekdays);
    gtk_button_clicked(GTK_BUTTON(Form->AddButton));

    ASSERT_EQ(Schedule.size(), 1u);
    const TTermin& entry = Schedule[0];
    EXPECT_DOUBLE_EQ(entry.Start, At(2026, 5, 1, 6, 30));
    EXPECT_EQ(entry.DurationMin, 45);
    EXPECT_EQ(entry.Repeat, rpWeekdays);
    EXPECT_FALSE(entry.Done);
    EXPECT_EQ(entry.StationName, "Rock");
    EXPECT_EQ(entry.StationUrl, Rock.Url);
    // The fields are the start to the minute, the length in minutes, the repeat (2 is rpWeekdays),
    // the done flag, and the station's name and address. May must appear as 05, which an
    // off-by-one between calendar months and dates would break.
    EXPECT_EQ(ScheduleFile(), Header() + "202605010630|45|2|0|Rock|http://127.0.0.1/rock\n");
}

// "Wecker" swaps the length for the alarm's volume and fade-in; the alarm
// is saved in its own line form and listed as an alarm.
TEST_F(Termine, AnAlarmIsAddedWithItsVolumeAndFadeIn) {
    EXPECT_EQ(ComboText(Form->KindCombo), "Aufnahme");
    // This reads the widget's own visible flag and not whether it is on screen, so it works
    // although the window has not been shown yet.
    EXPECT_TRUE(gtk_widget_get_visible(Form->DurationEdit));
    EXPECT_FALSE(gtk_widget_get_visible(Form->AlarmVolumeEdit));

    // GTK emits the combo's change signal within this call, so the fields have already been
    // swapped when the next lines look at them.
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->KindCombo), tkAlarm);
    EXPECT_FALSE(gtk_widget_get_visible(Form->DurationEdit));
    EXPECT_TRUE(gtk_widget_get_visible(Form->AlarmVolumeEdit));
    EXPECT_TRUE(gtk_widget_get_visible(Form->FadeInEdit));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Form->FadeInEdit)), 60);

    Form->SetStations({Jazz, Rock}, {});
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->StationCombo), 1);
    // The 45 goes into the length field, which is hidden now. It must not turn up in the alarm's
    // line or its row below.
    Choose(2026, 1, 6, 6, 30, 45, rpWeekdays);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->AlarmVolumeEdit), 35);
    gtk_button_clicked(GTK_BUTTON(Form->AddButton));

    ASSERT_EQ(Schedule.size(), 1u);
    EXPECT_EQ(Schedule[0].Kind, tkAlarm);
    EXPECT_EQ(Schedule[0].AlarmVolume, 35);
    EXPECT_EQ(Schedule[0].FadeInSeconds, 60);
    // An alarm line has no length. After the mark come the start, the repeat (2), the done flag
    // (0), the volume in percent (35), the fade-in in seconds (60), then the name and address.
    EXPECT_EQ(ScheduleFile(), Header() + "#Wecker|202601060630|2|0|35|60|Rock|http://127.0.0.1/rock\n");
    EXPECT_EQ(Rows(), std::vector<std::string>{"Wecker: Mo-Fr ab 06.01.2026  06:30 Uhr  (35 %, 60 s einblenden)  Rock"});

    // A once-only alarm whose minute has passed would ring at once: refused.
    Clock = At(2026, 1, 6, 6, 32);
    // Kind, station, date and time still stand from the entry added above, so changing the repeat
    // is enough. A recording begun two minutes ago would be accepted because its end is still
    // ahead, but an alarm has no length to wait for.
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->RepeatCombo), rpOnce);
    gtk_button_clicked(GTK_BUTTON(Form->AddButton));
    EXPECT_EQ(Messages, std::vector<std::string>{"Dieser Termin liegt in der Vergangenheit."});
}

TEST_F(Termine, EqualStartsKeepTheirOrderAndEarlierOnesGoFirst) {
    Add(Jazz, 2026, 2, 1, 20, 0);
    Add(Rock, 2026, 2, 1, 20, 0);
    // Added last but starting first, so it must move to the top. Jazz and Rock share a start and
    // must stay in the order they were added, in the list and in the file.
    Add(Talk, 2026, 1, 31, 8, 15);
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "Sa 31.01.2026  08:15 Uhr  (1 h 0 min)  Talk",
                          "So 01.02.2026  20:00 Uhr  (1 h 0 min)  Jazz",
                          "So 01.02.2026  20:00 Uhr  (1 h 0 min)  Rock",
                      }));
    EXPECT_EQ(ScheduleFile(), Header() +
                                  "202601310815|60|0|0|Talk|http://127.0.0.1/talk\n"
                                  "202602012000|60|0|0|Jazz|http://127.0.0.1/jazz\n"
                                  "202602012000|60|0|0|Rock|http://127.0.0.1/rock\n");
}

TEST_F(Termine, DeleteRemovesTheSelectedEntry) {
    // Nothing is selected in the empty list, so the button only produces the message.
    gtk_button_clicked(GTK_BUTTON(Form->DeleteButton));
    EXPECT_EQ(Messages, std::vector<std::string>{"Bitte zuerst einen Termin in der Liste auswählen."});

    Add(Jazz, 2026, 2, 1, 20, 0);
    Add(Rock, 2026, 2, 2, 20, 0);
    Add(Talk, 2026, 2, 3, 20, 0);
    Add(Jazz, 2026, 2, 4, 20, 0);
    // Drops the message from the first attempt, so the count below covers just the next click.
    Messages.clear();
    gtk_button_clicked(GTK_BUTTON(Form->DeleteButton));  // refilling lost the selection
    EXPECT_EQ(Messages.size(), 1u);

    // Rows are ordered by start, so index 2 is Talk on 3 February. After the deletion the Jazz
    // entry of 4 February takes that index. The other Jazz entry stays as well, which shows that a
    // single entry goes and not all those of a station.
    SelectRow(2);
    gtk_button_clicked(GTK_BUTTON(Form->DeleteButton));
    ASSERT_EQ(Schedule.size(), 3u);
    EXPECT_EQ(Schedule[2].StationName, "Jazz");
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_EQ(ScheduleFile(), Header() +
                                  "202602012000|60|0|0|Jazz|http://127.0.0.1/jazz\n"
                                  "202602022000|60|0|0|Rock|http://127.0.0.1/rock\n"
                                  "202602042000|60|0|0|Jazz|http://127.0.0.1/jazz\n");
}

TEST_F(Termine, ClosingHidesAndKeepsTheValues) {
    Form->SetStations({Jazz, Rock}, {});
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->StationCombo), 1);
    Choose(2026, 3, 14, 7, 45, 90, rpWeekly);
    Form->ShowAndRaise();
    ASSERT_TRUE(Form->Visible());

    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
    // The GdkWindow exists only once the widget is realised, which is why the form is shown first.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(Form->Window)));
    // Delivers the event as a click on the window's close button would. If the form did not handle
    // it, GTK would destroy the window instead of hiding it, and the values checked below would be
    // gone.
    gtk_main_do_event(event);
    gdk_event_free(event);
    EXPECT_FALSE(Form->Visible());

    // Meanwhile the schedule changed: showing again refills the list.
    Schedule.push_back(TTermin{At(2026, 2, 1, 20, 0), 30, rpDaily, false, "Talk", Talk.Url});
    Form->SetStations({Jazz, Rock}, {});
    Form->ShowAndRaise();
    EXPECT_TRUE(Form->Visible());
    EXPECT_EQ(Rows(), std::vector<std::string>{"täglich ab 01.02.2026  20:00 Uhr  (30 min)  Talk"});
    // The chosen start is put together from the calendar's day and the hour and minute fields, so
    // all three must have survived the hiding.
    EXPECT_DOUBLE_EQ(Form->ChosenStart(), At(2026, 3, 14, 7, 45));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Form->DurationEdit)), 90);
    EXPECT_EQ(ComboText(Form->RepeatCombo), "Wöchentlich");
    EXPECT_EQ(ComboText(Form->StationCombo), "Rock");
}

TEST_F(Termine, SetStationsKeepsTheChosenStationWhileOffered) {
    // Favourites first, then the other stations, each address once.
    Form->SetStations({Rock, Jazz}, {Jazz, Talk});
    // Rock and Jazz come from the favourites and Talk from the other stations. The second Jazz is
    // dropped because its address is already offered.
    ASSERT_EQ(Form->DialogStations.size(), 3u);
    EXPECT_EQ(Form->DialogStations[2].Name, "Talk");
    EXPECT_EQ(ComboText(Form->StationCombo), "Rock");  // nothing chosen yet: the first

    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->StationCombo), 1);  // Jazz
    // The new order is Talk, Rock, Jazz. The choice must follow the station and not the index,
    // since index 1 now belongs to Rock.
    Form->SetStations({Talk}, {Rock, Jazz});  // Jazz moves to the last place
    EXPECT_EQ(ComboText(Form->StationCombo), "Jazz");
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Form->StationCombo)), 2);

    Form->SetStations({Talk, Rock}, {});  // Jazz is gone: the first again
    EXPECT_EQ(ComboText(Form->StationCombo), "Talk");

    Form->SetStations({}, {});
    // GTK reports -1 when no row is active, as is the case with an empty list.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(Form->StationCombo)), -1);
}

// German month and weekday names with weeks from Monday, whatever the locale
// (the tests run under C.UTF-8); the chosen day follows the month steps.
TEST_F(Termine, CalendarIsGermanWithWeeksFromMonday) {
    CalendarSelectDate(Form->DateCalendar, 2026, 12, 31);
    EXPECT_EQ(CalendarCaption(Form->DateCalendar), "Dezember 2026");
    EXPECT_STREQ(GermanDayNames[0], "Mo");
    EXPECT_STREQ(GermanDayNames[6], "So");
    // A place in the grid and the date expected there. Row 0 starts with Monday 30 November, so a
    // cell lies row * 7 + column days after it: row 4, column 3 is 31 days on, 31 December, and
    // row 5, column 6 is 41 days on, 10 January 2027.
    struct Cell {
        int Row, Column, Year, Month, Day;
    };
    // 1 December 2026 is a Tuesday.
    for (const Cell& c : {Cell{0, 0, 2026, 11, 30}, Cell{0, 1, 2026, 12, 1}, Cell{0, 6, 2026, 12, 6},
                          Cell{4, 3, 2026, 12, 31}, Cell{5, 6, 2027, 1, 10}}) {
        int year, month, day;
        CalendarCellDate(Form->DateCalendar, c.Row, c.Column, year, month, day);
        EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({c.Year, c.Month, c.Day}))
            << c.Row << "/" << c.Column;
    }
    // Two months on from 31 December crosses the year's end and lands in a month without a 31st.
    // 2027 is no leap year, so the day becomes 28.
    CalendarStepMonth(Form->DateCalendar, 2);  // 31 February: its last day
    EXPECT_EQ(CalendarCaption(Form->DateCalendar), "Februar 2027");
    int year, month, day;
    CalendarGetDate(Form->DateCalendar, year, month, day);
    EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2027, 2, 28}));
    CalendarStepMonth(Form->DateCalendar, -1);
    EXPECT_EQ(CalendarCaption(Form->DateCalendar), "Januar 2027");
    // The row of a weekly entry speaks German too.
    Form->SetStations({Jazz}, {});
    // 8 January 2026 is a Thursday, hence "Do" in the row. The calendar stood in January 2027, so
    // the year has to change back too.
    Choose(2026, 1, 8, 20, 0, 60, rpWeekly);
    gtk_button_clicked(GTK_BUTTON(Form->AddButton));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0], "jede Woche Do ab 08.01.2026  20:00 Uhr  (1 h 0 min)  Jazz");
}

// The message boxes label their buttons in German whatever the locale.
TEST_F(Termine, MessageBoxButtonsAreGerman) {
    struct Box {
        bool YesNo;
        std::vector<std::string> Labels;
    };
    for (const Box& box : {Box{true, {"Ja", "Nein"}}, Box{false, {"OK"}}}) {
        // The dialog is built but not run, so its buttons can be inspected without a click. The
        // hooks from SetUp play no part here.
        GtkWidget* dialog = NewMessageBox(box.YesNo ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, box.YesNo, "Frage");
        std::vector<std::string> labels;
        // The caller owns the list but not the buttons in it, so g_list_free is enough.
        GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
        for (GList* it = buttons; it; it = it->next) labels.emplace_back(gtk_button_get_label(GTK_BUTTON(it->data)));
        g_list_free(buttons);
        // Sorted so that the comparison does not depend on the order in which the buttons are
        // placed.
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ(labels, box.Labels);
        // GTK keeps its own reference to a toplevel window, so it stays alive until it is
        // destroyed explicitly.
        gtk_widget_destroy(dialog);
    }
}

// The dialog in the window's dark palette, minutes with two digits, and the
// station choice starting at the station that plays.
TEST_F(Termine, DarkTwoDigitMinutesAndThePlayingStation) {
    // GdkColor has 16 bits per channel. Shifting right by 8 keeps the high byte, so 0xFFFF becomes
    // 0xFF, and the three bytes are packed with red highest and blue lowest to compare with the
    // palette's constants.
    auto colour = [](const GdkColor& c) { return TColor((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8)); };
    struct Part {
        const char* Label;
        GtkWidget* Widget;
    };
    for (const Part& part : {Part{"window", Form->Window}, Part{"list", Form->TerminList},
                             Part{"minutes", Form->MinuteEdit}, Part{"button", Form->AddButton},
                             Part{"station", Form->StationCombo}}) {
        SCOPED_TRACE(part.Label);
        // The form has not been shown, so its widgets may not have their final style yet. This
        // makes GTK settle it before it is read.
        gtk_widget_ensure_style(part.Widget);
        GtkStyle* style = gtk_widget_get_style(part.Widget);
        EXPECT_EQ(colour(style->fg[GTK_STATE_NORMAL]), ColText);
        EXPECT_EQ(colour(style->text[GTK_STATE_NORMAL]), ColText);
        EXPECT_EQ(colour(style->base[GTK_STATE_NORMAL]), ColPanel);
    }
    EXPECT_EQ(colour(gtk_widget_get_style(Form->Window)->bg[GTK_STATE_NORMAL]), ColWindow);

    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->MinuteEdit)), "00");
    // The value stays the number 9 and only the displayed text is padded, which is why the entry's
    // text is checked and not its value.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->MinuteEdit), 9);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->MinuteEdit)), "09");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->MinuteEdit), 45);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->MinuteEdit)), "45");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Form->HourEdit), 6);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Form->HourEdit)), "06");

    // The information line names the format timer recordings are made in.
    const auto info = [&] { return std::string(gtk_label_get_text(GTK_LABEL(Form->InfoLabel))); };
    Form->ShowRecordFormat(true);
    // With a start position of 0, rfind returns 0 only if the label begins with this text. The
    // lines after it are not compared.
    EXPECT_EQ(info().rfind("Aufnahmen: im Format des Senders (ohne Umwandlung), Ordner AUFNAHME", 0), 0u) << info();
    Form->ShowRecordFormat(false);
    EXPECT_EQ(info().rfind("Aufnahmen: MP3, 128 kbit/s, Ordner AUFNAHME", 0), 0u) << info();

    // The third argument is the address of the playing station. The calls here and three lines
    // below have the same arguments but must give different results, so the dialog has to remember
    // which station was playing last: a new one takes over the choice, the same one leaves the
    // user's choice alone.
    Form->SetStations({Rock, Jazz}, {Talk}, Talk.Url);
    EXPECT_EQ(ComboText(Form->StationCombo), "Talk") << "the playing station first";
    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->StationCombo), 0);
    Form->SetStations({Rock, Jazz}, {Talk}, Talk.Url);
    EXPECT_EQ(ComboText(Form->StationCombo), "Rock") << "the user's choice while the same station plays";
    Form->SetStations({Rock, Jazz}, {Talk}, Jazz.Url);
    EXPECT_EQ(ComboText(Form->StationCombo), "Jazz") << "another station plays";
}

// A station list of 50 000 entries (the dialog once took minutes to fill
// with it): every address once, favourites first, and the choice kept.
TEST_F(Termine, LargeStationListsAreOfferedWholeAndInOrder) {
    // The favourites take the even addresses from 0 to 198, and the long list contains each of
    // these again under another name.
    TStationArray favourites, stations;
    for (int i = 0; i < 100; ++i)
        favourites.push_back({"Fav " + std::to_string(i), "http://127.0.0.1/" + std::to_string(i * 2), ""});
    for (int i = 0; i < 50000; ++i)  // every other address is a favourite's already
        stations.push_back({"Sender " + std::to_string(i), "http://127.0.0.1/" + std::to_string(i), "128"});
    Form->SetStations(favourites, stations);
    // 100 favourites plus 50000 stations, less the 100 whose address a favourite already has.
    ASSERT_EQ(Form->DialogStations.size(), 50000u);
    EXPECT_EQ(Form->DialogStations[0].Name, "Fav 0");
    EXPECT_EQ(Form->DialogStations[99].Name, "Fav 99");
    // Sender 0 shares its address with Fav 0 and is left out. The 100 odd numbers below 200 fill
    // indices 100 to 199, so from 200 on the index equals the sender's number.
    EXPECT_EQ(Form->DialogStations[100].Name, "Sender 1");
    EXPECT_EQ(Form->DialogStations[199].Name, "Sender 199");  // the odd ones below 200
    EXPECT_EQ(Form->DialogStations[200].Name, "Sender 200");
    EXPECT_EQ(Form->DialogStations.back().Name, "Sender 49999");
    gboolean asList = FALSE;  // a menu would get one item per station
    gtk_widget_style_get(Form->StationCombo, "appears-as-list", &asList, nullptr);
    EXPECT_TRUE(asList);
    GtkTreeModel* rows = gtk_combo_box_get_model(GTK_COMBO_BOX(Form->StationCombo));
    EXPECT_EQ(gtk_tree_model_iter_n_children(rows, nullptr), 50000);
    EXPECT_EQ(ComboText(Form->StationCombo), "Fav 0");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Form->ChosenStationLabel)), "Fav 0");

    gtk_combo_box_set_active(GTK_COMBO_BOX(Form->StationCombo), 40000);
    // A copy, because the next SetStations rebuilds DialogStations.
    const std::string chosen = Form->DialogStations[40000].Name;
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Form->ChosenStationLabel)), chosen.c_str());
    Form->SetStations({}, stations);  // without favourites it moves
    EXPECT_EQ(ComboText(Form->StationCombo), chosen);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Form->ChosenStationLabel)), chosen.c_str());
    // Showing the window leaves resizing and drawing as queued events. The loop below works them
    // off without blocking, so the form is laid out with the whole station list loaded.
    Form->ShowAndRaise();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(Form->Visible());
}

}  // namespace
