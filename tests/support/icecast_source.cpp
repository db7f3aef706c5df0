#include "icecast_source.h"

#include <cstdlib>

namespace kwtest {

namespace {

std::string Base(const IcecastEnv& env) { return "http://127.0.0.1:" + env.Port; }

std::vector<std::string> SourceArgs(const IcecastEnv& env, const std::string& mount,
                                    const std::vector<std::string>& output_options) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=44100"};
    // The encoder options must stand after the input and before the address to apply to the
    // output.
    args.insert(args.end(), output_options.begin(), output_options.end());
    args.push_back(env.SourceUrl(mount));
    return args;
}

}  // namespace

std::string IcecastEnv::MountUrl(const std::string& mount) const { return Base(*this) + mount; }

std::string IcecastEnv::SourceUrl(const std::string& mount) const {
    return "icecast://source:" + SourcePassword + "@127.0.0.1:" + Port + mount;
}

std::optional<IcecastEnv> IcecastFromEnv() {
    const char* port = std::getenv("KW_ICECAST_PORT");
    const char* source = std::getenv("KW_ICECAST_SOURCE_PASSWORD");
    const char* admin = std::getenv("KW_ICECAST_ADMIN_PASSWORD");
    // All three variables must exist; one that is set but empty passes.
    if (!port || !source || !admin) return std::nullopt;
    return IcecastEnv{port, source, admin};
}

std::vector<std::string> Mp3SourceOptions() {
    return {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"};
}

IcecastSource::IcecastSource(const IcecastEnv& env, const std::string& mount,
                             const std::vector<std::string>& output_options)
    : BackgroundProgram(SourceArgs(env, mount, output_options)) {}

bool MountListed(const IcecastEnv& env, const std::string& mount) {
    // The two-second limit keeps one call short, since callers poll this.
    return RunAndRead({"curl", "-s", "-m", "2", Base(env) + "/status-json.xsl"}).find(mount) !=
           std::string::npos;
}

bool SetIcecastTitle(const IcecastEnv& env, const std::string& mount, const std::string& title) {
    // With -G the encoded fields become the query of a GET request, so a title such as "A & B"
    // arrives whole instead of being split at the "&".
    const std::string answer =
        RunAndRead({"curl", "-s", "-m", "10", "-u", "admin:" + env.AdminPassword, "-G",
                    Base(env) + "/admin/metadata", "--data-urlencode", "mount=" + mount, "--data-urlencode",
                    "mode=updinfo", "--data-urlencode", "charset=UTF-8", "--data-urlencode", "song=" + title});
    // Judged by the answer's text, because without -f curl also exits with 0 on an HTTP error.
    return answer.find("Metadata update successful") != std::string::npos;
}

}  // namespace kwtest
