// The wake-up alarm; see ualarm.h.
#include "ualarm.h"

#include <algorithm>
#include <cmath>

#include "ulog.h"
#include "uschedule_runner.h"
#include "usleeptimer.h"

namespace {

bool SameMoment(TDateTime a, TDateTime b) { return std::fabs(a - b) < OneSecond; }

}  // namespace

TAlarmRunner::TAlarmRunner(TSchedule& schedule, TAlarmPlayer player)
    : Schedule(schedule), Player(std::move(player)) {}

void TAlarmRunner::Tick() {
    switch (FPhase) {
        case apIdle:
            if (FindDueAlarm()) Busy() ? Wait() : Ring();
            break;
        case apWaiting:
            if (!Busy()) Ring();
            break;
        case apTrying: WatchTrying(); break;
        case apFading: Fade(); break;
        case apTone: break;  // until the user stops it
    }
}

// The first alarm whose occurrence runs now and was not served yet. A
// once-only alarm is done from here on, whatever follows.
bool TAlarmRunner::FindDueAlarm() {
    const TDateTime now = Now();
    std::erase_if(HandledEnds, [&](TDateTime end) { return end <= now; });
    for (TTermin& entry : Schedule.Entries) {
        TDateTime end = 0;
        if (entry.Kind != tkAlarm || !ActiveOccurrence(entry, now, end)) continue;
        if (std::any_of(HandledEnds.begin(), HandledEnds.end(), [&](TDateTime e) { return SameMoment(e, end); }))
            continue;
        HandledEnds.push_back(end);
        Alarm = entry;
        if (entry.Repeat == rpOnce) {
            entry.Done = true;
            if (!Schedule.Save()) PLAYER_LOG("alarm", "the schedule could not be written: the alarm may ring again after a restart");
            if (Player.ScheduleChanged) Player.ScheduleChanged();
        }
        PLAYER_LOG("alarm", "alarm of %s due", FormatClockTime(Alarm.Start).c_str());
        return true;
    }
    return false;
}

// A recording or timeshift is not cut short by an alarm.
bool TAlarmRunner::Busy() const {
    const TPlayerState state = Player.State();
    return state.Recording || state.Mode != pmLive;
}

void TAlarmRunner::Wait() {
    FPhase = apWaiting;
    const bool recording = Player.State().Recording;
    Player.Tell(recording ? "Wecker wartet: Aufnahme" : "Wecker wartet: Zeitversatz",
                recording ? "Der Wecker klingelt, sobald die Aufnahme endet."
                          : "Der Wecker klingelt, sobald der Zeitversatz endet.");
}

void TAlarmRunner::Ring() {
    Tried = Candidates();
    RingSince = SteadySeconds();
    Player.SetVolume(Alarm.AlarmVolume);
    SetGain(0.0);
    Player.Tell("Wecker: " + Alarm.StationName, "Der Wecker spielt " + Alarm.StationName + ".");
    TryCandidate(0);
}

// The alarm's station first, then the favourites after it in their list
// (from the top when it is none of them), each address once.
TStationArray TAlarmRunner::Candidates() const {
    const TStationArray favourites = Player.Favourites ? Player.Favourites() : TStationArray();
    TStationArray list{TStation{Alarm.StationName, Alarm.StationUrl, ""}};
    size_t first = 0;
    for (size_t i = 0; i < favourites.size(); ++i)
        if (favourites[i].Url == Alarm.StationUrl) first = i + 1;
    for (size_t n = 0; n < favourites.size(); ++n) {
        const TStation& station = favourites[(first + n) % favourites.size()];
        if (!ContainsUrl(list, station.Url)) list.push_back(station);
    }
    return list;
}

void TAlarmRunner::TryCandidate(size_t index) {
    TriedIndex = index;
    Candidate = Tried[index];
    TrySince = SteadySeconds();
    FPhase = apTrying;
    if (index > 0)
        Player.Tell("Wecker: " + Candidate.Name,
                    Tried[index - 1].Name + " ist nicht zu hören; der Wecker versucht " + Candidate.Name + ".");
    if (!Heard()) Player.Play(Candidate);  // the station may be playing already
}

// Playing with a live stream of the station tried: it is heard.
bool TAlarmRunner::Heard() const {
    const TPlayerState state = Player.State();
    return state.Playback == psPlaying && state.LiveChannel && state.Mode == pmLive &&
           state.StationUrl == Candidate.Url;
}

void TAlarmRunner::WatchTrying() {
    const double now = SteadySeconds();
    if (Heard()) {
        FPhase = apFading;
        FadeSince = now;
        Fade();
    } else if (now - RingSince >= GiveUpSeconds) {
        SoundTone();
    } else if (now - TrySince >= TryOneSeconds && TriedIndex + 1 < Tried.size()) {
        TryCandidate(TriedIndex + 1);
    }
}

// From silence to the alarm's volume, evenly on a perceived scale.
void TAlarmRunner::Fade() {
    const double length = Alarm.FadeInSeconds;
    const double elapsed = SteadySeconds() - FadeSince;
    SetGain(TSleepTimer::FadeGain(elapsed, length));
    if (elapsed >= length) Finish();
}

void TAlarmRunner::SoundTone() {
    PLAYER_LOG("alarm", "no station heard within %.0f s: the alarm tone sounds", GiveUpSeconds);
    Player.Stop();  // may end a ringing alarm through UserTookOver: set the phase after it
    FPhase = apTone;
    Candidate = TStation();
    SetGain(1.0);
    if (!Player.ToneAllowed || !Player.ToneAllowed() || !Tone.Start()) {
        Player.Tell("Wecker: kein Ton", "Kein Sender ist zu hören, und der Weckton lässt sich nicht abspielen.");
        FPhase = apIdle;
        return;
    }
    Player.Tell("Weckton läuft", "Kein Sender ist zu hören. Der Weckton klingt, bis Start/Stopp oder ein Sender "
                                 "ihn beendet.");
}

void TAlarmRunner::Finish() {
    FPhase = apIdle;
    Candidate = TStation();
    SetGain(1.0);
}

void TAlarmRunner::UserTookOver() {
    if (FPhase == apIdle || FPhase == apWaiting) return;
    Tone.Stop();
    Finish();
}

bool TAlarmRunner::EndTone() {
    if (FPhase != apTone) return false;
    UserTookOver();
    return true;
}

void TAlarmRunner::SetGain(double gain) {
    gain = std::clamp(gain, 0.0, 1.0);
    if (gain == AppliedGain) return;
    AppliedGain = gain;
    if (Player.SetGain) Player.SetGain(gain);
}
