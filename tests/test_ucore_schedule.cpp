// Schedule file termine.txt, the dialog's list line and the occurrence test.
#include "ucore_tempdir.h"
#include "ucore_text.h"
#include "ucore_schedule.h"

namespace {

// Seconds are fixed at 0, since the file keeps times to the minute and a finer value would not
// survive a round trip.
TDateTime At(int year, int month, int day, int hour, int minute) {
    return EncodeDateTime(year, month, day, hour, minute, 0);
}

// Kind is left at its default, so this makes recordings; alarms come from MakeAlarm. The default
// name and address are those in most of the expected lines.
TTermin Entry(TDateTime start, int32_t minutes, TRepeat repeat, bool done = false,
              std::string name = "Jazz Radio", std::string url = "https://jazz.example.org/live") {
    TTermin e;
    e.Start = start;
    e.DurationMin = minutes;
    e.Repeat = repeat;
    e.Done = done;
    e.StationName = std::move(name);
    e.StationUrl = std::move(url);
    return e;
}

// The first line of every saved file, compared byte for byte. It starts with "#", so loading skips
// it.
const std::string Header = "# Klangwerft Player - Aufnahme-Termine (wird vom Player verwaltet)\n";

class ScheduleFile : public TempAppFolder {
protected:
    TTerminArray Load() {
        // The list goes in with one entry already there. LoadSchedule has to replace the content,
        // not append to it, or that entry would turn up in every count.
        TTerminArray list{Entry(0, 1, rpOnce)};
        LoadSchedule(AppFolder, list);
        return list;
    }
};

TEST_F(ScheduleFile, RoundTrip) {
    // One entry for each kind of repeat, deliberately not in order of time. The literal
    // "S\xC3\xBC" "d" is split because the d would otherwise be read as part of the hex escape.
    TTerminArray list = {
        Entry(At(2026, 1, 5, 6, 30), 45, rpDaily),
        Entry(At(2026, 1, 5, 20, 0), 90, rpOnce, true, "A|B", "u://x"),
        Entry(At(2025, 12, 31, 23, 59), 1, rpWeekdays, false, "S\xC3\xBC" "d", ""),
        Entry(At(2026, 1, 7, 22, 0), 1500, rpWeekly, false, "Line\nBreak", "u://y"),
    };
    ASSERT_TRUE(SaveSchedule(AppFolder, list));
    // The fields are start, minutes, repeat, done, name and address. Saving keeps the order of the
    // list: the entry of 2025 is third here and first after loading. A "|" in a name becomes "/"
    // and a line break becomes a blank, since either would break up the line.
    EXPECT_EQ(ReadRaw("termine.txt"),
              Header + "202601050630|45|1|0|Jazz Radio|https://jazz.example.org/live\n"
                       "202601052000|90|0|1|A/B|u://x\n"
                       "202512312359|1|2|0|S\xC3\xBC" "d|\n"
                       "202601072200|1500|3|0|Line Break|u://y\n");

    const TTerminArray loaded = Load();
    ASSERT_EQ(loaded.size(), 4u);
    // Sorted by start on loading.
    EXPECT_EQ(loaded[0].StationName, "S\xC3\xBC" "d");
    EXPECT_EQ(loaded[0].Repeat, rpWeekdays);
    EXPECT_EQ(loaded[0].StationUrl, "");
    EXPECT_DOUBLE_EQ(loaded[1].Start, At(2026, 1, 5, 6, 30));
    EXPECT_EQ(loaded[1].DurationMin, 45);
    EXPECT_EQ(loaded[2].StationName, "A/B");
    EXPECT_TRUE(loaded[2].Done);
    EXPECT_EQ(loaded[3].Repeat, rpWeekly);
    EXPECT_EQ(loaded[3].DurationMin, 1500);
}

// Whatever a station's name holds, the entry reads back with its own address.
TEST_F(ScheduleFile, HostileNamesKeepTheirAddress) {
    // The address holds a character outside ASCII, so it would change as well if the line were
    // read in the wrong encoding.
    const std::string url = "http://good.example.org/s\xC3\xA4nger";
    const std::pair<std::string, std::string> cases[] = {
        {"A|1|0|0|B|http://evil", "A/1/0/0/B/http://evil"},
        {"Cr\rLf\n202601010000|1|0|0|X|http://evil", "Cr Lf 202601010000/1/0/0/X/http://evil"},
        {"Tab\tVt\x0B" "Del\x7F", "Tab Vt Del "},
        // Not UTF-8: the reader would take the whole line, address too, as ISO-8859-1.
        {"S\xE4nger", "S\xC3\xA4nger"},
    };
    for (const auto& [name, stored] : cases) {
        ASSERT_TRUE(SaveSchedule(AppFolder, {Entry(At(2026, 1, 5, 6, 30), 45, rpDaily, false, name, url)}));
        const TTerminArray loaded = Load();
        // One entry, no more: a name that breaks out of its line would add a second or lose this
        // one.
        ASSERT_EQ(loaded.size(), 1u) << ReadRaw("termine.txt");
        EXPECT_EQ(loaded[0].StationUrl, url) << name;
        EXPECT_EQ(loaded[0].StationName, stored) << name;
    }
}

TEST_F(ScheduleFile, MalformedLinesAreSkipped) {
    // The fields after `kept` only count for lines that are kept; start and length are the same in
    // all of those.
    struct Case {
        std::string line;
        bool kept;
        TRepeat repeat = rpOnce;
        bool done = false;
        std::string url = "u";
    };
    // The start, the length and the address decide whether a line is kept: 30 February, 24:00,
    // minute 60, a start of 11 or 13 digits, a length of 0 or "45min" and a missing address all
    // drop it. Repeat and done are read leniently: "+3" is weekly, 7 or "x" falls back to once,
    // and "-1" counts as done because it is not 0. Fields after the sixth are ignored, so
    // "N|u|v|w" has the address "u".
    const Case cases[] = {
        {"202601050630|45|1|0|N|u", true, rpDaily},
        {"  202601050630 |  45| +3|-1|N|u|extra|fields  ", true, rpWeekly, true},
        {"202601050630|45|7|x|N|u", true, rpOnce},
        {"202601050630|45|x|0|N|u", true, rpOnce},
        {"202601050630|45|0|0|N|u|v|w", true, rpOnce, false, "u"},
        {"202601050630|45|0|0|N|a|b", true, rpOnce, false, "a"},
        // Found by fuzzing: blanks around the address, lost by the next rewrite.
        {"202601050630|45|0|0|N| u |b", true, rpOnce, false, "u"},
        {"202601050630|45|0|0|N|" + std::string(MaxAddressLength, 'u'), true, rpOnce, false,
         std::string(MaxAddressLength, 'u')},
        {"202601050630|45|0|0|N|" + std::string(MaxAddressLength + 1, 'u'), false},
        {"202602300630|45|0|0|N|u", false},
        {"202601052400|45|0|0|N|u", false},
        {"202601050660|45|0|0|N|u", false},
        {"20260105063|45|0|0|N|u", false},
        {"2026010506300|45|0|0|N|u", false},
        {"202601050630|45|0|0|N", false},
        {"202601050630|0|0|0|N|u", false},
        {"202601050630|-5|0|0|N|u", false},
        {"202601050630|45min|0|0|N|u", false},
        {"202601050630|99999999999|0|0|N|u", false},
        {"000001050630|45|0|0|N|u", false},
        {"# 202601050630|45|0|0|N|u", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The valid anchor line shows that a bad line costs only itself. It starts in 2020, so
        // after sorting it is entry 0 and the line under test is entry 1.
        WriteRaw("termine.txt", "202001010000|5|0|0|Anchor|a\n" + c.line + "\n");
        const TTerminArray list = Load();
        ASSERT_EQ(list.size(), c.kept ? 2u : 1u) << c.line;
        if (!c.kept) continue;
        EXPECT_DOUBLE_EQ(list[1].Start, At(2026, 1, 5, 6, 30)) << c.line;
        EXPECT_EQ(list[1].DurationMin, 45) << c.line;
        EXPECT_EQ(list[1].Repeat, c.repeat) << c.line;
        EXPECT_EQ(list[1].Done, c.done) << c.line;
        EXPECT_EQ(list[1].StationUrl, c.url) << c.line;
    }
}

// Alarms and recordings share the file; an old file (recordings only) loads
// as before, and its entries stay recordings.
TEST_F(ScheduleFile, AlarmsRoundTripBesideOldEntries) {
    // A file as it looks without alarms: its one line has no mark of a kind and must load as a
    // recording.
    WriteRaw("termine.txt", Header + "202601050630|45|1|0|Jazz Radio|u://jazz\n");
    TTerminArray list = Load();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Kind, tkRecording);

    TTermin alarm = MakeAlarm(At(2026, 1, 5, 6, 0), rpWeekdays, "Früh|Sender", "u://frueh", 35, 90);
    // The list takes a copy, so the same variable can be changed below and added as a second
    // alarm.
    list.push_back(alarm);
    alarm.Start = At(2026, 1, 6, 7, 15);
    alarm.Repeat = rpOnce;
    alarm.Done = true;
    list.push_back(alarm);
    // Saving does not sort, so the order expected in the file has to be made here: 06:00, then
    // 06:30, then the next day.
    SortSchedule(list);
    ASSERT_TRUE(SaveSchedule(AppFolder, list));
    // An alarm line has the fields start, repeat, done, volume, fade-in seconds, name and address
    // after its mark. There is no length among them.
    EXPECT_EQ(ReadRaw("termine.txt"), Header + "#Wecker|202601050600|2|0|35|90|Früh/Sender|u://frueh\n"
                                               "202601050630|45|1|0|Jazz Radio|u://jazz\n"
                                               "#Wecker|202601060715|0|1|35|90|Früh/Sender|u://frueh\n");
    const TTerminArray loaded = Load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].Kind, tkAlarm);
    EXPECT_EQ(loaded[0].Repeat, rpWeekdays);
    EXPECT_EQ(loaded[0].AlarmVolume, 35);
    EXPECT_EQ(loaded[0].FadeInSeconds, 90);
    // The length is not in the file, so loading sets the fixed window for alarms.
    EXPECT_EQ(loaded[0].DurationMin, AlarmWindowMinutes);
    EXPECT_EQ(loaded[0].StationName, "Früh/Sender");
    EXPECT_EQ(loaded[0].StationUrl, "u://frueh");
    EXPECT_EQ(loaded[1].Kind, tkRecording);
    EXPECT_TRUE(loaded[2].Done);
    EXPECT_EQ(loaded[2].Kind, tkAlarm);
}

// What a reader without alarms makes of the forms an alarm could take: only
// the comment form keeps it from recording the alarm's station. This player
// reads each as it is meant.
TEST(AlarmLineForm, OldReaderNeverRecordsIt) {
    // `oldReaderRecords` is what ReadRecordingLine makes of the line, `kind` what ReadTerminLine
    // does.
    struct Case {
        const char* form;
        const char* line;
        bool oldReaderRecords;
        TTerminKind kind;
    };
    // The mark in the seventh field does not help, because fields after the sixth are ignored: the
    // line stays a plain recording. A done flag does not help either, since it has no effect on an
    // entry that repeats.
    const Case cases[] = {
        {"recording", "202601050600|30|2|0|Früh|u://frueh", true, tkRecording},
        {"alarm", "#Wecker|202601050600|2|0|35|60|Früh|u://frueh", false, tkAlarm},
        {"alarm, indented", "  #Wecker|202601050600|1|0|35|60|Früh|u://frueh", false, tkAlarm},
        // Rejected candidates: an old reader would record these.
        {"kind as 7th field", "202601050600|30|2|0|Früh|u://frueh|Wecker", true, tkRecording},
        {"done flag on a repeat", "202601050600|30|2|1|Früh|u://frueh", true, tkRecording},
    };
    for (const Case& c : cases) {
        // ReadRecordingLine plays the reader without alarms; for it a line starting with "#" is a
        // comment and gives no entry.
        EXPECT_EQ(ReadRecordingLine(c.line).has_value(), c.oldReaderRecords) << c.form;
        const auto entry = ReadTerminLine(c.line);
        ASSERT_TRUE(entry) << c.form;
        EXPECT_EQ(entry->Kind, c.kind) << c.form;
    }
    // A malformed alarm is skipped like a malformed recording, and out-of-range
    // settings are held to their bounds.
    for (const char* bad : {"#Wecker|202602300600|0|0|35|60|N|u", "#Wecker|202601050600|0|0|35|60|N"})
        EXPECT_FALSE(ReadTerminLine(bad)) << bad;
    // Repeat 9 is unknown and becomes once, while the numbers go to the nearest bound: volume 250
    // to 100 and fade-in -4 to 0.
    const auto clamped = ReadTerminLine("#Wecker|202601050600|9|0|250|-4|N|u");
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->Repeat, rpOnce);
    EXPECT_EQ(clamped->AlarmVolume, 100);
    EXPECT_EQ(clamped->FadeInSeconds, 0);
}

// No file is the normal state before the first entry. The entry that Load puts into the list
// beforehand must be gone as well.
TEST_F(ScheduleFile, MissingFileGivesEmptySchedule) {
    EXPECT_TRUE(Load().empty());
}

// Three entries share one start and are spread among the others. They must keep their order, which
// a sort that is not stable would not ensure.
TEST(ScheduleSort, StableByStart) {
    TTerminArray list = {
        Entry(At(2026, 1, 3, 0, 0), 1, rpOnce, false, "late"),
        Entry(At(2026, 1, 1, 0, 0), 1, rpOnce, false, "same 1"),
        Entry(At(2026, 1, 2, 0, 0), 1, rpOnce, false, "middle"),
        Entry(At(2026, 1, 1, 0, 0), 1, rpOnce, false, "same 2"),
        Entry(At(2026, 1, 1, 0, 0), 1, rpOnce, false, "same 3"),
    };
    SortSchedule(list);
    std::string order;
    for (const TTermin& e : list) order += e.StationName + ",";
    EXPECT_EQ(order, "same 1,same 2,same 3,middle,late,");
}

TEST(DescribeTermin, ListLines) {
    const TDateTime monday = At(2026, 1, 5, 20, 0);
    // Fixes the present at the first minute of 2026, because the "[abgelaufen]" mark depends on
    // it.
    SetNowProvider([&] { return At(2026, 1, 1, 0, 0); });
    // A single entry is past when its end is, not its start: 59 minutes from 23:00 end at 23:59
    // and get the mark, 61 minutes end at 00:01 and do not. The daily entry from December has no
    // mark either, as it still repeats. The last alarm leaves out volume and fade-in and shows the
    // defaults, 70 % and 60 s.
    const std::pair<TTermin, std::string> cases[] = {
        {Entry(monday, 90, rpOnce), "Mo 05.01.2026  20:00 Uhr  (1 h 30 min)  Jazz Radio"},
        {Entry(monday, 90, rpWeekly), "jede Woche Mo ab 05.01.2026  20:00 Uhr  (1 h 30 min)  Jazz Radio"},
        {Entry(At(2026, 1, 7, 6, 5), 45, rpDaily), "täglich ab 07.01.2026  06:05 Uhr  (45 min)  Jazz Radio"},
        {Entry(At(2026, 1, 10, 0, 0), 60, rpWeekdays), "Mo-Fr ab 10.01.2026  00:00 Uhr  (1 h 0 min)  Jazz Radio"},
        {Entry(monday, 90, rpOnce, true), "Mo 05.01.2026  20:00 Uhr  (1 h 30 min)  Jazz Radio  [erledigt]"},
        {Entry(At(2025, 12, 31, 23, 0), 59, rpOnce), "Mi 31.12.2025  23:00 Uhr  (59 min)  Jazz Radio  [abgelaufen]"},
        {Entry(At(2025, 12, 31, 23, 0), 61, rpOnce), "Mi 31.12.2025  23:00 Uhr  (1 h 1 min)  Jazz Radio"},
        {Entry(At(2025, 12, 1, 23, 0), 30, rpDaily), "täglich ab 01.12.2025  23:00 Uhr  (30 min)  Jazz Radio"},
        {MakeAlarm(At(2026, 1, 7, 6, 5), rpWeekdays, "Jazz Radio", "u", 40, 60),
         "Wecker: Mo-Fr ab 07.01.2026  06:05 Uhr  (40 %, 60 s einblenden)  Jazz Radio"},
        {MakeAlarm(At(2025, 12, 31, 6, 0), rpOnce, "Jazz Radio", "u"),
         "Wecker: Mi 31.12.2025  06:00 Uhr  (70 %, 60 s einblenden)  Jazz Radio  [abgelaufen]"},
    };
    for (const auto& [entry, expected] : cases) EXPECT_EQ(DescribeTermin(entry), expected);
    // The provider is global; left in place, it would hold the time still for the tests that
    // follow.
    SetNowProvider({});
}

// One question to ActiveOccurrence: is `entry` running at `now`, and until when. `end` is compared
// only when `active` is true, so the inactive cases just put 0 there.
struct OccurrenceCase {
    const char* what;
    TTermin entry;
    TDateTime now;
    bool active;
    TDateTime end;
};

void CheckOccurrences(const std::vector<OccurrenceCase>& cases) {
    for (const auto& c : cases) {
        // Starts with a value no case expects, so a call that reports an active entry without
        // setting the end fails.
        TDateTime end = -1;
        EXPECT_EQ(ActiveOccurrence(c.entry, c.now, end), c.active) << c.what;
        if (c.active) {
            // Times are fractions of a day in floating point, so sums are compared with a
            // tolerance of a tenth of a second.
            EXPECT_NEAR(end, c.end, OneSecond / 10) << c.what;
        }
    }
}

TEST(ActiveOccurrence, OnceOnly) {
    const TTermin e = Entry(At(2026, 1, 5, 20, 0), 90, rpOnce);
    const TDateTime end = At(2026, 1, 5, 21, 30);
    // The start belongs to the occurrence and the end does not: with 20:00 and 90 minutes,
    // 20:00:00 is in and 21:30 is out. The end is computed as 90 / 1440 of a day. A single entry
    // marked done or without length is not active at all.
    CheckOccurrences({
        {"at start", e, e.Start, true, end},
        {"just before", e, e.Start - OneSecond, false, 0},
        {"inside", e, At(2026, 1, 5, 21, 0), true, end},
        {"at end", e, e.Start + 90 / 1440.0, false, 0},
        {"done", Entry(e.Start, 90, rpOnce, true), At(2026, 1, 5, 21, 0), false, 0},
        {"no length", Entry(e.Start, 0, rpOnce), e.Start, false, 0},
        {"next day", e, At(2026, 1, 6, 20, 30), false, 0},
    });
}

TEST(ActiveOccurrence, DailyAcrossMidnight) {
    const TTermin e = Entry(At(2026, 1, 5, 23, 30), 60, rpDaily);
    // An occurrence from 23:30 runs until 00:30, so after midnight the one of the day before has
    // to be looked at too. At 00:10 on 5 January that would be the one of the 4th, which lies
    // before the first start and does not count. The done flag matters only for single entries.
    CheckOccurrences({
        {"own first day before start", e, At(2026, 1, 5, 0, 10), false, 0},
        {"first start", e, e.Start, true, At(2026, 1, 6, 0, 30)},
        {"after midnight", e, At(2026, 1, 6, 0, 10), true, At(2026, 1, 6, 0, 30)},
        {"next evening", e, At(2026, 1, 9, 23, 45), true, At(2026, 1, 10, 0, 30)},
        {"gap", e, At(2026, 1, 9, 12, 0), false, 0},
        {"just after the end", e, At(2026, 1, 7, 0, 30) + OneSecond / 100, false, 0},
        {"done is ignored", Entry(e.Start, 60, rpDaily, true), At(2026, 1, 6, 0, 10), true,
         At(2026, 1, 6, 0, 30)},
        {"negative length", Entry(e.Start, -5, rpDaily), At(2026, 1, 6, 23, 31), false, 0},
    });
}

TEST(ActiveOccurrence, WeekdaysOnly) {
    // 5 January 2026 is a Monday.
    const TTermin e = Entry(At(2026, 1, 5, 23, 30), 60, rpWeekdays);
    // What counts is the weekday on which an occurrence starts, not the present one. Saturday
    // 00:10 is still within Friday's hour, while Monday 00:10 would belong to Sunday, which is
    // left out.
    CheckOccurrences({
        {"Friday evening", e, At(2026, 1, 9, 23, 45), true, At(2026, 1, 10, 0, 30)},
        {"Friday's occurrence runs into Saturday", e, At(2026, 1, 10, 0, 10), true,
         At(2026, 1, 10, 0, 30)},
        {"Saturday evening", e, At(2026, 1, 10, 23, 45), false, 0},
        {"Sunday evening", e, At(2026, 1, 11, 23, 45), false, 0},
        {"Monday after midnight (Sunday skipped)", e, At(2026, 1, 12, 0, 10), false, 0},
        {"Monday evening", e, At(2026, 1, 12, 23, 40), true, At(2026, 1, 13, 0, 30)},
        {"Tuesday after midnight", e, At(2026, 1, 13, 0, 10), true, At(2026, 1, 13, 0, 30)},
    });
    // The first start lies on a Saturday. The date only says from when the entry holds, so nothing
    // runs until Monday the 5th.
    const TTermin saturdayStart = Entry(At(2026, 1, 3, 10, 0), 30, rpWeekdays);
    CheckOccurrences({
        {"first day is a Saturday", saturdayStart, At(2026, 1, 3, 10, 10), false, 0},
        {"then Monday", saturdayStart, At(2026, 1, 5, 10, 10), true, At(2026, 1, 5, 10, 30)},
    });
}

TEST(ActiveOccurrence, WeeklyOnStartWeekday) {
    // 7 January 2026 is a Wednesday.
    const TTermin e = Entry(At(2026, 1, 7, 22, 0), 180, rpWeekly);
    // 22:00 plus 180 minutes ends at 01:00 on Thursday, so Thursday 00:30 is still Wednesday's
    // occurrence. 31 December is a Wednesday as well, but lies before the first start.
    CheckOccurrences({
        {"a week later", e, At(2026, 1, 14, 23, 0), true, At(2026, 1, 15, 1, 0)},
        {"Thursday after midnight", e, At(2026, 1, 15, 0, 30), true, At(2026, 1, 15, 1, 0)},
        {"Thursday evening", e, At(2026, 1, 15, 22, 30), false, 0},
        {"Tuesday evening", e, At(2026, 1, 13, 22, 30), false, 0},
        {"before the first week", e, At(2025, 12, 31, 22, 30), false, 0},
    });
}

TEST(ActiveOccurrence, LongDailyPrefersLaterStart) {
    const TTermin e = Entry(At(2026, 1, 5, 6, 0), 1500, rpDaily);  // 25 hours
    // With 25 hours each occurrence overlaps the next from 06:00 to 07:00. On the 7th at 06:30,
    // the one of the 6th runs until 07:00 that day and the new one until 07:00 on the 8th; the
    // later start decides, so the end is on the 8th. At 05:30 only the older one is running.
    CheckOccurrences({
        {"two running, later wins", e, At(2026, 1, 7, 6, 30), true, At(2026, 1, 8, 7, 0)},
        {"only yesterday's", e, At(2026, 1, 7, 5, 30), true, At(2026, 1, 7, 7, 0)},
        {"first day", e, At(2026, 1, 5, 12, 0), true, At(2026, 1, 6, 7, 0)},
        {"before start", e, At(2026, 1, 5, 5, 0), false, 0},
    });
    // Three days and ten minutes: the occurrence of 12 January, 06:00, ends on the 15th at 06:10.
    // Looking back a single day would miss it, so the search has to reach back as far as the entry
    // is long.
    const TTermin longer = Entry(At(2026, 1, 5, 6, 0), 3 * 1440 + 10, rpWeekly);
    CheckOccurrences({
        {"weekly over three days", longer, At(2026, 1, 15, 6, 5), true, At(2026, 1, 15, 6, 10)},
        {"weekly gap", longer, At(2026, 1, 16, 6, 5), false, 0},
    });
}

}  // namespace
