// The station directory client against loopback servers speaking the
// directory's JSON: search, paging, clicks, failover, cancellation and the
// answers it must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "directory_server.h"
#include "uradiobrowser.h"
#include "wait_for.h"

namespace {

using kwtest::DirectoryServer;

// Results as the worker hands them over.
class ResultInbox {
public:
    TRadioBrowser::TOnResult Sink() {
        return [this](TSearchResult r) {
            std::lock_guard lock(lock_);
            results_.push_back(std::move(r));
            changed_.notify_all();
        };
    }
    // The result of search `id`, waiting at most `seconds`.
    std::optional<TSearchResult> Await(uint64_t id, int seconds = 30) {
        std::unique_lock lock(lock_);
        const auto found = [&] {
            return std::find_if(results_.begin(), results_.end(), [&](auto& r) { return r.Id == id; });
        };
        if (!changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return found() != results_.end(); }))
            return std::nullopt;
        return *found();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TSearchResult> results_;
};

std::string QueryValue(const std::string& target, const std::string& key) {
    const size_t at = target.find("&" + key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    return target.substr(start, target.find('&', start) - start);
}

// A directory of `total` stations that pages like the real one.
DirectoryServer::Handler Pages(int total) {
    return [total](const std::string& target) -> DirectoryServer::Reply {
        if (target.rfind("/json/url/", 0) == 0) return {200, R"({"ok":true,"message":"retrieved station url"})"};
        const int offset = std::stoi("0" + QueryValue(target, "offset"));
        const int limit = std::stoi("0" + QueryValue(target, "limit"));
        return {200, kwtest::DirectoryPageJson(offset, std::max(0, std::min(limit, total - offset)))};
    };
}

bool WaitUntil(const std::function<bool()>& cond, int seconds = 30) {
    return kwtest::WaitFor(cond, std::chrono::seconds(seconds));
}

}  // namespace

TEST(RadioBrowserText, SearchFieldPrefixesPickTheQueryFields) {
    struct Case {
        std::string Text, Name, Tag, Country, Language, Codec, UnknownCountry = {};
    } cases[] = {
        {"  Radio Bob  ", "Radio Bob", "", "", "", ""},
        {"genre:jazz land:de", "", "jazz", "DE", "", ""},
        {"tag:rock Bayern country:at sprache:german codec:AAC", "Bayern", "rock", "AT", "german", "AAC"},
        {"http://x.example genre:", "http://x.example genre:", "", "", "", ""},
        {"unbekannt:wert", "unbekannt:wert", "", "", "", ""},
        // Country names, as listeners type them, become the directory's codes.
        {"land:Deutschland", "", "", "DE", "", ""},
        {"land:ÖSTERREICH", "", "", "AT", "", ""},
        {"land:oesterreich", "", "", "AT", "", ""},
        {"country:Germany", "", "", "DE", "", ""},
        {"land:Schweiz jazz", "jazz", "", "CH", "", ""},
        {"land:Atlantis", "", "", "", "", "", "Atlantis"},
        {"land:DEU", "", "", "", "", "", "DEU"},
    };
    for (const Case& c : cases) {
        const TSearchQuery q = ParseSearchText(c.Text);
        EXPECT_EQ(q.Name, c.Name) << c.Text;
        EXPECT_EQ(q.Tag, c.Tag) << c.Text;
        EXPECT_EQ(q.CountryCode, c.Country) << c.Text;
        EXPECT_EQ(q.Language, c.Language) << c.Text;
        EXPECT_EQ(q.Codec, c.Codec) << c.Text;
        EXPECT_EQ(q.UnknownCountry, c.UnknownCountry) << c.Text;
    }
    TSearchQuery q = ParseSearchText("Rock & Roll genre:hip-hop");
    q.Offset = 200;
    EXPECT_EQ(SearchPath(q),
              "/json/stations/search?hidebroken=true&name=Rock%20%26%20Roll&tag=hip-hop"
              "&order=votes&reverse=true&limit=100&offset=200");
}

TEST(RadioBrowserText, RequestAddressesKeepTheBasePathAndQuery) {
    const struct {
        const char* Base;
        const char* Request;
        const char* Url;  // empty: the base is unusable
    } cases[] = {
        {"https://de1.example", "/json/url/ab-12", "https://de1.example/json/url/ab-12"},
        {"http://127.0.0.1:8080/spiegel/", "/json/stations/search?hidebroken=true&name=x",
         "http://127.0.0.1:8080/spiegel/json/stations/search?hidebroken=true&name=x"},
        {"http://u:geheim@h.example:1/api?token=abc#oben", "/json/stations/search?hidebroken=true",
         "http://u:geheim@h.example:1/api/json/stations/search?token=abc&hidebroken=true"},
        {"h.example", "/json/url/x", "http://h.example/json/url/x"},
        {"", "/json/url/x", ""},
        {"http://", "/json/url/x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectoryRequestUrl(c.Base, c.Request), c.Url) << c.Base;
}

TEST(RadioBrowserJson, ReadsTheDirectoryShapeAndCleansItsTexts) {
    const std::string longName(500, 'x');
    const std::string json = "[" + kwtest::DirectoryStationJson(7) + R"(,
        {"stationuuid":"abc-1","name":"A\u0007B\n\tC  )" + longName + R"(","url":"http://a.example/s",
         "url_resolved":"","tags":"x","bitrate":-5,"hls":1,"lastcheckok":0,"votes":null},
        {"stationuuid":"../../etc","name":"Ohne Adresse","url":"javascript:void","url_resolved":null},
        {"stationuuid":"u","name":"","url":"https://nur.example/host","codec":"AAC+","bitrate":64.7}])";
    TDirectoryStations stations;
    std::string error;
    ASSERT_TRUE(ParseDirectoryStations(json, stations, error)) << error;
    ASSERT_EQ(stations.size(), 3u);
    EXPECT_EQ(stations[0].Name, "Sender 7");
    EXPECT_EQ(stations[0].CountryCode, "DE");
    EXPECT_EQ(stations[0].Codec, "MP3");
    EXPECT_EQ(stations[0].Bitrate, 128);
    EXPECT_EQ(stations[0].ClickCount, 7);
    EXPECT_EQ(stations[1].Name.substr(0, 7), "A B C x");
    EXPECT_LE(stations[1].Name.size(), MaxDirectoryTextBytes);
    EXPECT_EQ(stations[1].PlayUrl(), "http://a.example/s");
    EXPECT_EQ(stations[1].Bitrate, 0);
    EXPECT_TRUE(stations[1].Hls);
    EXPECT_FALSE(stations[1].LastCheckOk);
    EXPECT_EQ(stations[2].Name, "nur.example");
    EXPECT_EQ(stations[2].Bitrate, 64);

    // Back and forth through the offline copy's text.
    TDirectoryStations again;
    ASSERT_TRUE(ParseDirectoryStations(DirectoryStationsToJson(stations), again, error)) << error;
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].Name, stations[1].Name);
    EXPECT_EQ(again[2].PlayUrl(), stations[2].PlayUrl());
}

TEST(RadioBrowserJson, RefusesWrongShapesAndTypesWithAGermanMessage) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const char* cases[] = {
        "", "nicht json", "{}", R"({"name":"x"})", "[1,2]", R"(["a"])", "[[]]", deep.c_str(),
        R"([{"name":5,"url":"http://a.example"}])",
        R"([{"name":"x","url":"http://a.example","bitrate":"128"}])",
        R"([{"name":{"de":"x"},"url":"http://a.example"}])",
        R"([{"name":"x","url":["http://a.example"]}])",
        R"([{"name":"x","url":"http://a.example"})",
        "[{\"name\":\"\xff\xfe\",\"url\":\"http://a.example\"}]",
    };
    for (const char* json : cases) {
        TDirectoryStations stations;
        std::string error;
        EXPECT_FALSE(ParseDirectoryStations(json, stations, error)) << json;
        EXPECT_TRUE(error.find("Verzeichnis") != std::string::npos) << error;
        EXPECT_TRUE(stations.empty());
    }
}

// The vote's answer: counted or not with the directory's message; anything
// else is no answer.
TEST(RadioBrowserJson, VoteAnswersAreReadOrRefused) {
    struct TCase {
        std::string Json;
        bool Read, Counted;
        std::string Message;
    };
    const TCase cases[] = {
        {R"({"ok":true,"message":"voted for station successfully"})", true, true, "voted for station successfully"},
        {R"({"ok":false,"message":"you are voting for the same station too often"})", true, false,
         "you are voting for the same station too often"},
        {R"({"ok":true})", true, true, ""},
        {R"({"ok":true,"message":"a\u0007b\n)" + std::string(500, 'x') + R"("})", true, true,
         "a b " + std::string(MaxDirectoryTextBytes - 4, 'x')},
        {R"({"ok":"true"})", false, false, ""},
        {R"([{"ok":true}])", false, false, ""},
        {"<html>Bad Gateway</html>", false, false, ""},
        {(R"({"ok":true,"message":")" + std::string(5000, 'x') + R"("})"), false, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json.substr(0, 60));
        bool counted = false;
        std::string message;
        EXPECT_EQ(ParseVoteAnswer(c.Json, counted, message), c.Read);
        if (!c.Read) continue;
        EXPECT_EQ(counted, c.Counted);
        EXPECT_EQ(message, c.Message);
    }
}

TEST(RadioBrowserClient, SearchesPagesAndCountsClicks) {
    DirectoryServer server(Pages(250));
    ResultInbox inbox;
    TRadioBrowser client(server.Base() + "/", inbox.Sink());

    TSearchQuery query = ParseSearchText("jazz land:de");
    auto first = inbox.Await(client.Search(query));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Outcome, TSearchOutcome::Results) << first->Error;
    ASSERT_EQ(first->Stations.size(), 100u);
    EXPECT_EQ(first->Stations[0].Name, "Sender 0");
    EXPECT_EQ(first->Server, server.Base());

    query.Offset = 200;
    auto last = inbox.Await(client.Search(query));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->Stations.size(), 50u);
    EXPECT_EQ(last->Stations[0].Name, "Sender 200");

    const std::vector<std::string> targets = server.Targets();
    ASSERT_EQ(targets.size(), 2u);
    for (const char* part : {"/json/stations/search?", "hidebroken=true", "name=jazz", "countrycode=DE",
                             "limit=100", "order=votes", "reverse=true"})
        EXPECT_NE(targets[0].find(part), std::string::npos) << part;
    EXPECT_NE(targets[1].find("offset=200"), std::string::npos);
    EXPECT_EQ(server.UserAgents()[0], std::string("KlangwerftPlayer/") + PlayerVersion);

    client.CountClick(first->Stations[1].Uuid);
    ASSERT_TRUE(WaitUntil([&] { return client.ConfirmedClicks() == 1; }));
    EXPECT_EQ(server.Count("/json/url/" + first->Stations[1].Uuid), 1);
}

TEST(RadioBrowserClient, DiscoveredServersFailOverAndTheGoodOneIsRemembered) {
    DirectoryServer failing([](const std::string&) { return DirectoryServer::Reply{503, "busy"}; });
    DirectoryServer good(Pages(10));
    const std::string dead = kwtest::DeadDirectoryBase();
    ResultInbox inbox;
    TRadioBrowser client("", inbox.Sink(), {},
                         [&] { return std::vector<std::string>{dead, failing.Base(), good.Base()}; });

    auto result = inbox.Await(client.Search(ParseSearchText("x")));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->Outcome, TSearchOutcome::Results) << result->Error;
    EXPECT_EQ(result->Stations.size(), 10u);
    EXPECT_EQ(client.LastGoodServer(), good.Base());
    EXPECT_EQ(failing.Count("/json/stations/search"), 1);

    // The next search and a click go straight to the server that answered.
    ASSERT_TRUE(inbox.Await(client.Search(ParseSearchText("y"))));
    client.CountClick(result->Stations[0].Uuid);
    ASSERT_TRUE(WaitUntil([&] { return client.ConfirmedClicks() == 1; }));
    EXPECT_EQ(failing.Count("/"), 1);
    EXPECT_EQ(good.Count("/json/url/"), 1);

    // Nothing answers: the user hears so in German.
    ResultInbox lostInbox;
    TRadioBrowser lost("", lostInbox.Sink(), {}, [&] { return std::vector<std::string>{dead, failing.Base()}; });
    auto none = lostInbox.Await(lost.Search(ParseSearchText("z")));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Outcome, TSearchOutcome::Failed);
    EXPECT_EQ(none->Error, "Verzeichnis nicht erreichbar");
}

// A private mirror with a path and an access key: requests go below its path
// with its key, and a refusal leaves the terminal quiet, its key unprinted.
TEST(RadioBrowserClient, AMirrorWithPathAndKeyIsAskedBelowItsPath) {
    DirectoryServer server([](const std::string& target) -> DirectoryServer::Reply {
        if (target.find("name=abgelehnt") != std::string::npos) return {503, "busy"};
        return Pages(10)(target);
    });
    const std::string base = "http://hoerer:geheim@" + server.Base().substr(7) + "/spiegel/?token=zugang";
    ResultInbox inbox;
    TRadioBrowser client(base, inbox.Sink());

    auto found = inbox.Await(client.Search(ParseSearchText("jazz")));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->Outcome, TSearchOutcome::Results) << found->Error;
    EXPECT_EQ(found->Stations.size(), 10u);
    ASSERT_EQ(server.Targets().size(), 1u);
    EXPECT_EQ(server.Targets()[0].rfind("/spiegel/json/stations/search?token=zugang&hidebroken=true&name=jazz", 0), 0u)
        << server.Targets()[0];

    testing::internal::CaptureStderr();
    auto refused = inbox.Await(client.Search(ParseSearchText("abgelehnt")));
    const std::string terminal = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Outcome, TSearchOutcome::Failed);
    if (!std::getenv("KLANGWERFT_LOG")) EXPECT_EQ(terminal, "");
    EXPECT_EQ(terminal.find("geheim"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("zugang"), std::string::npos) << terminal;
}

TEST(RadioBrowserClient, ANewSearchCancelsOneThatHangs) {
    DirectoryServer server([](const std::string& target) {
        if (target.find("name=haengt") != std::string::npos) return DirectoryServer::Reply{200, "", true};
        return DirectoryServer::Reply{200, kwtest::DirectoryPageJson(0, 3)};
    });
    ResultInbox inbox;
    // Time-outs far beyond the test's waits: only the cancellation can end the first search.
    TRadioBrowser client(server.Base(), inbox.Sink(), {60000, 120, 300000});
    const uint64_t hanging = client.Search(ParseSearchText("haengt"));
    ASSERT_TRUE(WaitUntil([&] { return server.Hanging() == 1; }));
    const uint64_t next = client.Search(ParseSearchText("jazz"));
    auto cancelled = inbox.Await(hanging, 10);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->Outcome, TSearchOutcome::Cancelled);
    auto answered = inbox.Await(next, 10);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->Outcome, TSearchOutcome::Results);
    EXPECT_EQ(answered->Stations.size(), 3u);
}

TEST(RadioBrowserClient, OneDeadlineEndsASearchThatHangs) {
    DirectoryServer server([](const std::string&) { return DirectoryServer::Reply{200, "", true}; });
    ResultInbox inbox;
    TRadioBrowser client(server.Base(), inbox.Sink(), {60000, 120, 1500});
    auto result = inbox.Await(client.Search(ParseSearchText("x")), 20);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Outcome, TSearchOutcome::Failed);
    EXPECT_EQ(result->Error, "Verzeichnis nicht erreichbar");
}

TEST(RadioBrowserClient, BadAnswersEndInAMessageAndTenThousandResultsAreRead) {
    const std::string huge = "[" + std::string(9 * 1024 * 1024, ' ') + "]";
    DirectoryServer server([&](const std::string& target) -> DirectoryServer::Reply {
        if (target.find("name=gross") != std::string::npos) return {200, huge};
        if (target.find("name=kaputt") != std::string::npos) return {200, R"([{"name":"x",)"};
        if (target.find("name=typen") != std::string::npos) return {200, R"([{"name":1,"url":2}])"};
        if (target.find("name=fehlt") != std::string::npos) return {404, "not found"};
        return {200, kwtest::DirectoryPageJson(0, 10000)};
    });
    ResultInbox inbox;
    TRadioBrowser client(server.Base(), inbox.Sink());
    const std::pair<const char*, const char*> failures[] = {
        {"gross", "Antwort des Verzeichnisses ist zu groß"},
        {"kaputt", "Antwort des Verzeichnisses ist kein gültiges JSON"},
        {"typen", "Antwort des Verzeichnisses hat ein unerwartetes Format"},
        {"fehlt", "Verzeichnis lehnt die Suche ab (HTTP 404)"},
    };
    for (const auto& [name, message] : failures) {
        auto result = inbox.Await(client.Search(ParseSearchText(name)));
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->Outcome, TSearchOutcome::Failed) << name;
        EXPECT_EQ(result->Error, message) << name;
    }
    auto many = inbox.Await(client.Search(ParseSearchText("alle")));
    ASSERT_TRUE(many);
    ASSERT_EQ(many->Outcome, TSearchOutcome::Results) << many->Error;
    ASSERT_EQ(many->Stations.size(), 10000u);
    EXPECT_EQ(many->Stations.back().Name, "Sender 9999");
}
