/*
 * Splits the options into separate arguments without a shell, so quotes have no effect and no
 * option can contain a blank; the path stays one argument.
 */
#include "media.h"

#include <sstream>
#include <vector>

#include "programs.h"

namespace kwtest {

int MakeMedia(const std::string& options, const std::filesystem::path& path, std::string* messages) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    std::istringstream words(options);
    for (std::string word; words >> word;) args.push_back(word);
    args.push_back(path.string());
    std::string output;
    const int code = ExitCode(args, &output, &output);
    if (messages) *messages = output;
    return code;
}

}  // namespace kwtest
