// ReadTextLines and ReadTextJoined on any bytes: UTF-8 with or without mark,
// UTF-16 LE/BE with mark, lines in ISO-8859-1. The lines are valid UTF-8
// without line ends, the joined text equals them, and the file written back
// in the same encoding reads the same.
#include "fuzz_input.h"
#include "ucore_files.h"
#include "ucore_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kwfuzz::WriteInput("text.txt", {reinterpret_cast<const char*>(data), size});
    TTextLines lines;
    kwfuzz::Check(ReadTextLines(path, lines), "a readable file reads");
    std::string expected;
    for (const std::string& line : lines.Lines) {
        kwfuzz::Check(IsValidUtf8(line), "lines are UTF-8");
        kwfuzz::Check(line.find_first_of("\r\n") == std::string::npos, "lines hold no line end");
        expected += line + '\n';
    }
    std::string joined;
    kwfuzz::Check(ReadTextJoined(path, joined), "a readable file reads joined");
    kwfuzz::Check(joined == expected, "the joined text is the lines, each ended by LF");

    const std::string copy = kwfuzz::PrivateFolder() + "copy.txt";
    kwfuzz::Check(lines.SaveToFile(copy), "the lines can be written");
    TTextLines again;
    kwfuzz::Check(ReadTextLines(copy, again), "the written file reads");
    kwfuzz::Check(again.Encoding == lines.Encoding, "the encoding survives a rewrite");
    kwfuzz::Check(again.Lines == lines.Lines, "the lines survive a rewrite");
    return 0;
}
