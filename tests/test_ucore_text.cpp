// Text helpers, text files in their encodings, atomic rewrites and the clock.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "ucore_tempdir.h"

namespace {

// Settings with AutoStart off and the given volume and last station.
TSettings Settings(int32_t volume, const std::string& name, const std::string& address) {
    TSettings settings;
    settings.Volume = volume;
    settings.AutoStart = false;
    settings.LastStation = {name, address, ""};
    return settings;
}

// One row of the tables below: what goes in and what must come out.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(ucoreSafeFileName, CleansNames) {
    const std::string seventy(70, 'x');
    // The limit is 60 bytes. The two-byte letter would take bytes 60 and 61, so it is dropped
    // whole and 59 bytes remain.
    const std::string fiftyNineAndUmlaut = std::string(59, 'a') + "\xC3\xA4" + "zzz";
    // Trimming has to happen after the cut as well: 58 letters, two blanks and "zz" are cut to 60
    // bytes, and the two blanks now at the end go too. Dots are replaced just at the start, so
    // "../../etc/passwd" keeps its second pair, while every slash becomes "_". A name with nothing
    // left becomes "Aufnahme".
    const TextCase cases[] = {
        {"  Rock/Pop: Live?  ", "Rock_Pop_ Live_"},
        {"   ", "Aufnahme"},
        {"", "Aufnahme"},
        {seventy, std::string(60, 'x')},
        {std::string(58, 'y') + "  zz", std::string(58, 'y')},
        {"a\"b*c<d>e\\f|g\th\x01i", "a_b_c_d_e_f_g_h_i"},
        {"..", "__"},
        {"../../etc/passwd", "___.._etc_passwd"},
        {".hidden", "_hidden"},
        {"Radio 1.5", "Radio 1.5"},
        {"S\xC3\xBC" "dwest", "S\xC3\xBC" "dwest"},
        // A cut inside a multi-byte character keeps the name valid UTF-8.
        {fiftyNineAndUmlaut, std::string(59, 'a')},
        // Not an option to a command, not turned around by a direction mark.
        {"-rf Sender", "rf Sender"},
        {"- -", "Aufnahme"},
        {"Radio-1", "Radio-1"},
        {"Evil\u202Egnp.exe", "Evilgnp.exe"},
        {"\u2067a\u2069\u200Fb\u061C\u202Ac", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.input), c.expected) << c.input;
}

TEST(ucoreText, DirectionControlsAreDroppedAndOtherTextKept) {
    // The controls share their leading bytes with ordinary characters: U+202E is E2 80 AE and the
    // dash U+2013 is E2 80 93. The last byte must therefore be compared too, or the neighbours
    // below would vanish.
    EXPECT_EQ(WithoutBidiControls("A\u202EB\u202DC\u2066D\u2069\u200E"), "ABCD");
    // Neighbours of the controls in the same blocks stay.
    EXPECT_EQ(WithoutBidiControls("\u2013\u2026\u20AC\u2070\u0627"), "\u2013\u2026\u20AC\u2070\u0627");
    EXPECT_EQ(WithoutBidiControls("cut\xE2\x80"), "cut\xE2\x80");  // a cut-off sequence is left alone
}

TEST(ucoreUtf8, ValidityAndLatin1) {
    // The rows cover continuation bytes that are missing, stand alone or are replaced by a letter
    // (C3 41), and a lead byte for five bytes (F8), which is refused.
    const std::pair<std::string, bool> validity[] = {
        {"", true},           {"plain", true},         {"\xC3\xA4", true},
        {"\xE4", false},      {"ab\xC3", false},       {"\xE2\x82\xAC", true},
        {"\xE2\x82", false},  {"\xF0\x9F\x8E\xB5", true}, {"\x80", false},
        {"\xF8\x80\x80\x80\x80", false}, {"\xC3\x41", false}, {"\xC0\x80", true},
    };
    for (const auto& [text, valid] : validity) EXPECT_EQ(IsValidUtf8(text), valid) << text;

    EXPECT_EQ(Latin1ToUtf8("S\xFC" "dwest"), "S\xC3\xBC" "dwest");
    // Each byte from 80 up becomes two bytes: 80 gives C2 80 and FF gives C3 BF. Bytes below that
    // stay as they are.
    EXPECT_EQ(Latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
    EXPECT_EQ(Latin1ToUtf8("abc"), "abc");
}

TEST(ucoreHostOfUrl, TakesHostPart) {
    const TextCase cases[] = {
        {"https://radio.example.org:8000/live.mp3?x=1", "radio.example.org"},
        {"http://user:pw@host/x", "user"},
        {"https://", ""},
        {"plainhost", "plainhost"},
        {"host/path", "host"},
        {"host?query", "host"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HostOfUrl(c.input), c.expected) << c.input;
}

TEST(ucoreMarkup, UnescapeAndTagValue) {
    EXPECT_EQ(XmlUnescape("&lt;a&gt; &quot;b&quot; &apos;c&apos; &amp;"), "<a> \"b\" 'c' &");
    // The text is decoded in one pass. Replacing "&amp;" first and then looking again would turn
    // this into "<".
    EXPECT_EQ(XmlUnescape("&amp;lt;"), "&lt;");
    // Numeric references, other names and names in capitals are left as they stand.
    EXPECT_EQ(XmlUnescape("&#228; &AMP; &nbsp;"), "&#228; &AMP; &nbsp;");

    // The tag must match in case and carry no attributes, and without a closing tag the value is
    // empty. The first pair wins. Blanks and line breaks are trimmed at both ends but kept inside
    // the value.
    const std::pair<std::string, std::string> cases[] = {
        {"<Name> A &amp; B </Name>", "A & B"},
        {"<name>x</name>", ""},
        {"<Url>abc", ""},
        {"<Name></Name>", ""},
        {"<Name>first</Name><Name>second</Name>", "first"},
        {"<Name id=\"1\">x</Name>", ""},
        {"<Name>\n line one\nline two \n</Name>", "line one\nline two"},
    };
    for (const auto& [block, expected] : cases) EXPECT_EQ(TagValue(block, "Name"), expected) << block;
}

class ucoreTextFile : public TempAppFolder {};

TEST_F(ucoreTextFile, MissingAndEmptyFiles) {
    TTextLines lines;
    // Old lines must go in all three cases of this test, whether the read succeeds or fails.
    lines.Lines = {"stale"};
    EXPECT_FALSE(ReadTextLines(Path("missing.txt"), lines));
    EXPECT_TRUE(lines.Lines.empty());

    WriteRaw("empty.txt", "");
    lines.Lines = {"stale"};
    // An empty file is a success with no lines, which lets a caller tell it from a missing file.
    EXPECT_TRUE(ReadTextLines(Path("empty.txt"), lines));
    EXPECT_TRUE(lines.Lines.empty());

    std::filesystem::create_directory(Path("folder"));
    // A folder is reported like a missing file.
    EXPECT_FALSE(ReadTextLines(Path("folder"), lines));
    EXPECT_TRUE(lines.Lines.empty());
}

TEST_F(ucoreTextFile, LineEndsAndLatin1Lines) {
    // CRLF, LF and CR each end a line, but LF followed by CR counts as two ends, hence the empty
    // line in "a||b". A line end at the end of the file adds no further line. ISO-8859-1 is
    // decided line by line, so both spellings of the same word in one file come out alike.
    const TextCase cases[] = {
        {"a\r\nb\r\n", "a|b"},
        {"a\nb", "a|b"},
        {"a\rb\r", "a|b"},
        {"a\r\n\r\nb\n\n", "a||b|"},
        {"a\n\rb", "a||b"},
        {"\n", ""},
        {"S\xFC" "dwest\nS\xC3\xBC" "dwest\n", "S\xC3\xBC" "dwest|S\xC3\xBC" "dwest"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "first\nsecond", "first|second"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" "first\nsecond", "first|second"},
    };
    for (const auto& c : cases) {
        WriteRaw("t.txt", c.input);
        TTextLines lines;
        ASSERT_TRUE(ReadTextLines(Path("t.txt"), lines));
        std::string joined;
        // The bar between the lines makes empty lines visible: "a", "", "b" and "" become "a||b|".
        for (size_t i = 0; i < lines.Lines.size(); ++i) joined += (i ? "|" : "") + lines.Lines[i];
        EXPECT_EQ(joined, c.expected) << c.input;
    }
}

// Encodes ASCII/Latin text as UTF-16 for the fixtures below.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    // The byte order mark comes first and in the same byte order as the units, since the reader
    // tells the two kinds apart by it.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
        // For U+00FC big-endian gives 00 FC and little-endian FC 00.
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

TEST_F(ucoreTextFile, EncodingSurvivesRewrite) {
    // The note sign U+1F3B5 does not fit into one UTF-16 unit. It is stored as the pair D83C DFB5,
    // which has to be joined to give the four UTF-8 bytes F0 9F 8E B5.
    const std::u16string utf16Text = u"S\u00FCdwest\r\n\U0001F3B5 Musik\r\n";
    struct Case {
        std::string name;
        std::string original;
        TTextEncoding encoding;
        std::string rewritten;  // after appending the line "neu"
    };
    // Rewriting brings CRLF to LF and ends the last line even if it had no line end before. The
    // "latin1" row mixes encodings: its first line is converted, its second is already UTF-8, and
    // the file then counts as UTF-8 without a mark.
    const Case cases[] = {
        {"utf8", "S\xC3\xBC" "dwest\r\n\xF0\x9F\x8E\xB5 Musik", TTextEncoding::Utf8,
         "S\xC3\xBC" "dwest\n\xF0\x9F\x8E\xB5 Musik\nneu\n"},
        {"utf8 mark", "\xEF\xBB\xBFS\xC3\xBC" "dwest\n\xF0\x9F\x8E\xB5 Musik\n", TTextEncoding::Utf8Bom,
         "\xEF\xBB\xBFS\xC3\xBC" "dwest\n\xF0\x9F\x8E\xB5 Musik\nneu\n"},
        {"utf16le", Utf16(utf16Text, false), TTextEncoding::Utf16LeBom,
         Utf16(u"S\u00FCdwest\n\U0001F3B5 Musik\nneu\n", false)},
        {"utf16be", Utf16(utf16Text, true), TTextEncoding::Utf16BeBom,
         Utf16(u"S\u00FCdwest\n\U0001F3B5 Musik\nneu\n", true)},
        {"latin1", "S\xFC" "dwest\n\xF0\x9F\x8E\xB5 Musik\n", TTextEncoding::Utf8,
         "S\xC3\xBC" "dwest\n\xF0\x9F\x8E\xB5 Musik\nneu\n"},
    };
    for (const auto& c : cases) {
        WriteRaw("f.txt", c.original);
        TTextLines lines;
        ASSERT_TRUE(ReadTextLines(Path("f.txt"), lines)) << c.name;
        // The encoding found on reading stays with the lines, and SaveToFile uses it to write the
        // same kind of file again.
        EXPECT_EQ(lines.Encoding, c.encoding) << c.name;
        ASSERT_EQ(lines.Lines.size(), 2u) << c.name;
        EXPECT_EQ(lines.Lines[0], "S\xC3\xBC" "dwest") << c.name;
        EXPECT_EQ(lines.Lines[1], "\xF0\x9F\x8E\xB5 Musik") << c.name;
        lines.Lines.push_back("neu");
        ASSERT_TRUE(lines.SaveToFile(Path("f.txt"))) << c.name;
        EXPECT_EQ(ReadRaw("f.txt"), c.rewritten) << c.name;
    }
}

// Found by fuzzing: each rewrite used to strip one more of several marks.
TEST_F(ucoreTextFile, RepeatedMarksDoNotWearOffOnRewrite) {
    // Each text starts with three marks: Utf16 adds one to the two in its argument, and the UTF-8
    // text holds all three itself.
    for (const std::string& original : {Utf16(u"\uFEFF\uFEFFx\ny", false), Utf16(u"\uFEFF\uFEFFx\ny", true),
                                        std::string("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBFx\ny")}) {
        WriteRaw("m.txt", original);
        TTextLines first, second;
        ASSERT_TRUE(ReadTextLines(Path("m.txt"), first));
        // All the marks are gone from the first line, not just the one that tells the encoding.
        EXPECT_EQ(first.Lines, (std::vector<std::string>{"x", "y"}));
        ASSERT_TRUE(first.SaveToFile(Path("m.txt")));
        ASSERT_TRUE(ReadTextLines(Path("m.txt"), second));
        // The second read must match the first, or the file would change a little with every save.
        EXPECT_EQ(second.Lines, first.Lines);
        EXPECT_EQ(second.Encoding, first.Encoding);
    }
}

TEST_F(ucoreTextFile, BrokenUtf16IsReadWithoutCrash) {
    // Lone surrogates and an odd trailing byte.
    WriteRaw("bad.txt", std::string("\xFF\xFE" "a\0\x00\xD8" "b\0\x00\xDC" "c", 11));
    // The length 11 is given because the text contains zero bytes, at which a plain literal would
    // end. It holds the mark, "a", D800, "b", DC00 and a single byte left over.
    TTextLines lines;
    ASSERT_TRUE(ReadTextLines(Path("bad.txt"), lines));
    ASSERT_EQ(lines.Lines.size(), 1u);
    // Each lone surrogate becomes the replacement character U+FFFD, and the odd last byte is
    // dropped.
    EXPECT_EQ(lines.Lines[0], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

class ucoreAtomicWrite : public TempAppFolder {};

TEST_F(ucoreAtomicWrite, ReplacesFileAndKeepsMode) {
    // The old text is longer than the new one, so writing over it without shortening the file
    // would leave a remainder.
    WriteRaw("data.txt", "old contents that are longer");
    // A replacement file has a mode of its own at first, so 0640 has to be carried over from the
    // old file.
    chmod(Path("data.txt").c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomic(Path("data.txt"), "new"));
    EXPECT_EQ(ReadRaw("data.txt"), "new");
    struct stat st {};
    ASSERT_EQ(stat(Path("data.txt").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also contains.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FileCount(), 1u);  // no temporary file left behind

    // Missing folders are not created; the write fails and leaves nothing behind.
    EXPECT_FALSE(WriteFileAtomic(Path("no/such/folder/x.txt"), "x"));
    EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ucoreAtomicWrite, WritesThroughSymbolicLinks) {
    std::filesystem::create_directory(Path("real"));
    WriteRaw("real/target.txt", "old");
    // An absolute link, a relative one onto it, and a dangling one.
    std::filesystem::create_symlink(Path("real/target.txt"), Path("abs-link"));
    std::filesystem::create_symlink("abs-link", Path("rel-link"));
    // A relative target counts from the folder of the link. The file does not exist yet, so the
    // save has to create it there.
    std::filesystem::create_symlink("real/later.txt", Path("dangling"));

    // The path goes from rel-link over abs-link to real/target.txt. Both links must still be links
    // afterwards, and the text must be in the last file.
    ASSERT_TRUE(WriteFileAtomic(Path("rel-link"), "via links"));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("rel-link")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("abs-link")));
    EXPECT_EQ(ReadRaw("real/target.txt"), "via links");

    TTextLines lines;
    lines.Lines = {"one", "two"};
    ASSERT_TRUE(lines.SaveToFile(Path("dangling")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("dangling")));
    EXPECT_EQ(ReadRaw("real/later.txt"), "one\ntwo\n");
    // Just target.txt and later.txt may be in there. FileCount does not look into subfolders, so a
    // temporary file left beside the targets has to be looked for here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("real")),
                            std::filesystem::directory_iterator()),
              2);
}

// Reads `path` on another thread. A read stuck in open() on a FIFO is freed
// by opening the FIFO's other end, so a failure never hangs the test.
bool ReadsAtOnce(const std::string& path, bool& found) {
    // The async policy forces a thread of its own; a deferred call would not start before get()
    // and could block there.
    auto read = std::async(std::launch::async, [path] {
        TTextLines lines;
        return ReadTextLines(path, lines);
    });
    const bool inTime = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening the FIFO for writing releases the reader, and closing it at once gives that reader
    // the end of the file. O_NONBLOCK keeps this open from waiting in turn.
    if (!inTime) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    // get() waits for the thread, so it has to come after the release above.
    found = read.get();
    return inTime;
}

TEST_F(ucoreAtomicWrite, SpecialFilesReadAsMissingAndAreNeverReplaced) {
    // Make puts the special file at the path, and Unchanged tells afterwards whether it is still
    // the same kind of thing.
    struct Case {
        const char* Name;
        std::function<void(const std::string&)> Make;
        std::function<bool(const std::string&)> Unchanged;
    };
    // lstat looks at the path itself and does not follow a link.
    const auto isFifo = [](const std::string& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    };
    constexpr auto oversize = uintmax_t(MaxDataFileBytes) + 1;
    // Opening a FIFO without a writer blocks and /dev/zero has no end, so a reader has to look at
    // the kind of file before it reads. The last row is an ordinary file, one byte above the cap.
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, isFifo},
        {"link to /dev/zero",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         [](const std::string& p) { return std::filesystem::read_symlink(p) == "/dev/zero"; }},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         [](const std::string& p) { return std::filesystem::is_directory(p); }},
        {"file above the size cap",
         [&](const std::string& p) {
             kwtest::WriteFile(p, "");
             std::filesystem::resize_file(p, oversize);  // sparse: takes no disk
         },
         [&](const std::string& p) { return std::filesystem::file_size(p) == oversize; }},
    };
    for (const Case& c : cases) {
        const std::string path = Path("data.txt");
        std::error_code ignored;
        // Clears whatever kind of file the previous row left; on the first pass there is nothing
        // to remove.
        std::filesystem::remove_all(path, ignored);
        c.Make(path);
        // Starts as true, so that the false expected below must come from the read.
        bool found = true;
        EXPECT_TRUE(ReadsAtOnce(path, found)) << c.Name << ": reading blocked";
        EXPECT_FALSE(found) << c.Name;
        EXPECT_FALSE(WriteFileAtomic(path, "replaced")) << c.Name;
        EXPECT_TRUE(c.Unchanged(path)) << c.Name;
        EXPECT_EQ(FileCount(), 1u) << c.Name;  // no temporary file left behind
    }
}

// "May write" means the file's own permission: what the kernel grants the
// effective ids, and for root (granted everything) the owner's write bit.
TEST_F(ucoreAtomicWrite, ReadOnlyFilesStayAndReplacedOnesKeepOwnerGroupAndMode) {
    struct Case {
        const char* File;
        std::function<void()> Rewrite;
    };
    // The three data files are rewritten through different functions, and each has to keep the
    // same rules about permission and ownership.
    const Case cases[] = {
        {"favoriten.txt", [this] { AddFavourite(AppFolder, "Neu", "http://127.0.0.1/neu"); }},
        {"player.ini", [this] { SaveSettings(AppFolder, Settings(10, "Neu", "http://127.0.0.1/neu")); }},
        {"termine.txt", [this] { SaveSchedule(AppFolder, {}); }},
    };
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        const std::string before = "# von Hand\n";
        WriteRaw(c.File, before);
        // With 0444 nobody has a write bit, not even the owner. A new file renamed into place
        // would get past that, as renaming needs rights on the folder alone.
        ASSERT_EQ(chmod(Path(c.File).c_str(), 0444), 0);
        c.Rewrite();
        EXPECT_EQ(ReadRaw(c.File), before) << c.File << " was read-only";

        // The owner can write again, and 0620 is unusual enough that a mode which was not carried
        // over would show.
        ASSERT_EQ(chmod(Path(c.File).c_str(), 0620), 0);
        // Only root can hand a file to somebody else; others keep their own ids.
        const uid_t owner = root ? 4321 : geteuid();
        const gid_t group = root ? 8765 : getegid();
        // As root the file gets foreign ids, so a replacement that simply kept the ids of the
        // writing process would be noticed below.
        ASSERT_EQ(chown(Path(c.File).c_str(), owner, group), 0);
        c.Rewrite();
        EXPECT_NE(ReadRaw(c.File), before) << c.File << " was writable";
        struct stat st {};
        ASSERT_EQ(stat(Path(c.File).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner) << c.File;
        EXPECT_EQ(st.st_gid, group) << c.File;
        EXPECT_EQ(st.st_mode & 07777, 0620u) << c.File;
    }
}

// A rewrite cut short, by a full disk or by the player being killed half
// way, leaves the file as it was. The rewrite runs in a child whose file size
// limit lies below the new contents: with SIGXFSZ ignored the write fails
// and the rewrite gives up; with SIGXFSZ's default the child dies mid-write.
TEST_F(ucoreAtomicWrite, InterruptedRewritesKeepTheOldFile) {
    struct Case {
        const char* File;
        std::function<void()> Rewrite;
    };
    // Name and address alone take 120 + 17 + 120 = 257 bytes, which is enough to pass the limit of
    // 200 in each file.
    const auto longName = std::string(120, 'n');
    TTerminArray schedule(3);
    for (TTermin& entry : schedule) {
        entry.Start = EncodeDateTime(2030, 6, 1, 8, 0, 0);
        entry.DurationMin = 30;
        entry.StationName = longName;
        entry.StationUrl = "http://127.0.0.1/" + longName;
    }
    const Case cases[] = {
        {"favoriten.txt", [&] { AddFavourite(AppFolder, longName, "http://127.0.0.1/" + longName); }},
        {"player.ini", [&] { SaveSettings(AppFolder, Settings(10, longName, "http://127.0.0.1/" + longName)); }},
        {"termine.txt", [&] { SaveSchedule(AppFolder, schedule); }},
    };
    std::string before;
    for (int i = 0; i < 40; ++i) before += "# Zeile " + std::to_string(i) + " von Hand\n";
    constexpr rlim_t limit = 200;  // below the old and every new file's size
    // The 40 lines come to 790 bytes. As the old text is over the limit too, the child could not
    // write it back after damaging it.
    ASSERT_GT(before.size(), limit);

    const auto rewriteInChild = [&](const Case& c, bool dieOnLimit) {
        // The limit and the signal setting stay in the child, so the test itself can go on writing
        // files.
        const pid_t child = fork();
        if (child == 0) {
            // Ignored, the signal no longer kills the process, and the write returns an error that
            // the rewrite has to handle.
            if (!dieOnLimit) signal(SIGXFSZ, SIG_IGN);
            struct rlimit small {};
            getrlimit(RLIMIT_FSIZE, &small);
            // Just the soft limit is lowered, which any process may do; the hard limit keeps its
            // value.
            small.rlim_cur = limit;
            // Status 3 separates a limit that could not be set from a rewrite that ran to its end.
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
            c.Rewrite();
            // _exit leaves at once, without the exit handlers and output buffers that the child
            // has copied from the test program.
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return status;
    };

    for (const Case& c : cases) {
        WriteRaw(c.File, before);
        const int failed = rewriteInChild(c, false);
        // A normal exit with 0 means that the rewrite came back from the failed write instead of
        // crashing.
        EXPECT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 0) << c.File << ": status " << failed;
        EXPECT_EQ(ReadRaw(c.File), before) << c.File << " after a failed write";
        EXPECT_EQ(FileCount(), 1u) << c.File << ": a failed write leaves no temporary file";

        const int killed = rewriteInChild(c, true);
        // Being ended by SIGXFSZ proves that the child really died in the middle of writing and
        // did not finish early.
        EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGXFSZ) << c.File << ": status " << killed;
        EXPECT_EQ(ReadRaw(c.File), before) << c.File << " after the writer was killed";
        // A killed writer cannot clean up; its temporary file goes at a later start.
        for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
            if (entry.path().filename() == c.File) continue;
            // The temporary file lies in the same folder under the name of its target, for example
            // ".player.ini.tmp-" and an ending. The cleanup below is given just the target's path
            // and must find it from that.
            EXPECT_TRUE(entry.path().filename().string().starts_with(std::string(".") + c.File + ".tmp-"))
                << entry.path();
            // The file is made five minutes old, so that the cleanup takes it for a leftover and
            // not for a rewrite still going on.
            std::filesystem::last_write_time(entry.path(), std::filesystem::file_time_type::clock::now() -
                                                               std::chrono::minutes(5));
        }
        DeleteStaleTempFiles(Path(c.File));
        EXPECT_EQ(FileCount(), 1u) << c.File << ": the killed writer's temporary file is gone";

        // Without the limit the same rewrite goes through.
        c.Rewrite();
        EXPECT_NE(ReadRaw(c.File), before) << c.File;
        EXPECT_EQ(FileCount(), 1u) << c.File;
        // The next row expects exactly one file in the folder, so this one has to go.
        std::filesystem::remove(Path(c.File));
    }
}

TEST(ucoreClock, DateTimeConversions) {
    // Dates count in days from 30 December 1899, and the time is the fraction of the day. Noon on
    // 1 January 2000 is therefore 36526.5.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
    // The week runs from 1 for Sunday to 7 for Saturday.
    EXPECT_EQ(DayOfWeek(0), 7);  // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2026, 1, 5, 23, 59, 59)), 2);  // Monday
    // Before day zero the weekday must still go backwards, from 7 to 6, and the time of day must
    // not shift it.
    EXPECT_EQ(DayOfWeek(EncodeDateTime(1899, 12, 29, 12, 0, 0)), 6);  // Friday
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0), 36526.5);

    int y, mo, d, h, mi, s;
    DecodeDateTime(EncodeDateTime(2024, 2, 29, 20, 0, 0), y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2024, 2, 29, 20, 0, 0}));
    // 1200 minutes are 20 hours, a fraction that has no exact binary form. Decoding must round to
    // the second, or 19:59:59 could come out.
    DecodeDateTime(EncodeDateTime(2026, 1, 5, 0, 0, 0) + 1200 * OneMinute, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({d, h, mi, s}), std::vector<int>({5, 20, 0, 0}));

    EXPECT_EQ(FormatFileTimeStamp(EncodeDateTime(2024, 5, 1, 20, 5, 9)), "2024-05-01_20-05-09");
    EXPECT_TRUE(IsValidDate(2024, 2, 29));
    EXPECT_FALSE(IsValidDate(2026, 2, 29));
    // 1900 can be divided by 100 but not by 400, so it has no 29 February.
    EXPECT_FALSE(IsValidDate(1900, 2, 29));
    EXPECT_FALSE(IsValidDate(2026, 4, 31));
}

TEST(ucoreClock, ProviderReplacesRealClock) {
    const TDateTime fixed = EncodeDateTime(2030, 6, 1, 8, 0, 0);
    SetNowProvider([fixed] { return fixed; });
    EXPECT_EQ(Now(), fixed);
    // An empty function brings the real clock back; without this call the fixed time would still
    // apply to the checks below.
    SetNowProvider({});
    // The real clock agrees with the C library's local time to the second.
    const time_t t = time(nullptr);
    tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                              local.tm_hour, local.tm_min, local.tm_sec);
    // Some time passes between the two clock readings, so up to five seconds of difference are
    // accepted.
    EXPECT_NEAR(Now(), expected, 5 * OneSecond);
}

TEST(ucoreAppFolder, IsTheExecutablesFolder) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string folder = ExecutableFolder();
    // The + 1 keeps the slash at the end, which is why names can be added directly to the folder,
    // as in the next check.
    EXPECT_EQ(folder, exe.substr(0, exe.rfind('/') + 1));
    EXPECT_EQ(RecordingsFolder(folder), folder + "AUFNAHME");
}

}  // namespace
