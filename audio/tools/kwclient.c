/* kwclient: a small command-line client of the audio engine.
 *
 * Loads libbass.so and libbassenc.so at run time the way the player does,
 * plays a stream, reports its format and titles, optionally pauses once and
 * records through lame, then prints the final position.
 *
 *   kwclient [--lib-dir DIR] [--device N] [--record FILE] [--seconds S]
 *            [--pause-at S] URL
 *
 * --lib-dir defaults to the folder of this program. --seconds counts playing
 * time (default 10); the 1 s pause at --pause-at comes on top.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "kwaudio.h"

enum { POLL_MS = 250, PAUSE_MS = 1000, EXIT_FAILED = 1, EXIT_USAGE = 2 };

/* The engine functions this client calls, resolved with dlsym. */
typedef struct {
    void* bass;
    void* bassenc;
    __typeof__(BASS_SetConfig)* SetConfig;
    __typeof__(BASS_Init)* Init;
    __typeof__(BASS_Free)* Free;
    __typeof__(BASS_ErrorGetCode)* ErrorGetCode;
    __typeof__(BASS_StreamCreateURL)* StreamCreateURL;
    __typeof__(BASS_StreamFree)* StreamFree;
    __typeof__(BASS_ChannelPlay)* ChannelPlay;
    __typeof__(BASS_ChannelPause)* ChannelPause;
    __typeof__(BASS_ChannelIsActive)* ChannelIsActive;
    __typeof__(BASS_ChannelGetTags)* ChannelGetTags;
    __typeof__(BASS_ChannelGetInfo)* ChannelGetInfo;
    __typeof__(BASS_ChannelGetPosition)* ChannelGetPosition;
    __typeof__(BASS_ChannelBytes2Seconds)* ChannelBytes2Seconds;
    __typeof__(BASS_Encode_Start)* EncodeStart;
    __typeof__(BASS_Encode_Stop)* EncodeStop;
} engine_api;

typedef struct {
    const char* lib_dir; /* NULL: folder of this program */
    int device;
    const char* record_file; /* NULL: no recording */
    char record_cmd[PATH_MAX + 64];
    double seconds;
    double pause_at; /* < 0: no pause */
    const char* url;
} options;

static void usage(FILE* out) {
    fputs("usage: kwclient [--lib-dir DIR] [--device N] [--record FILE] [--seconds S] "
          "[--pause-at S] URL\n"
          "  --device N    -1 default output (default), 0 no sound\n"
          "  --seconds S   playing time, default 10\n"
          "  --pause-at S  pause for 1 s after S seconds of playing\n",
          out);
}

/* ---- recording -------------------------------------------------------- */

/* The encoder's command line splits at blanks with double quotes grouping
 * and has no escape, so a file name with a quote could smuggle in extra lame
 * arguments; such names are refused. A leading '-' would read as an option. */
static int lame_command(const char* file, char* cmd, size_t size) {
    if (strchr(file, '"') != NULL) {
        fputs("kwclient: record file name must not contain '\"'\n", stderr);
        return 0;
    }
    const char* prefix = file[0] == '-' ? "./" : "";
    if (snprintf(cmd, size, "lame -b 128 - \"%s%s\"", prefix, file) >= (int)size) {
        fputs("kwclient: record file name too long\n", stderr);
        return 0;
    }
    return 1;
}

/* ---- options ---------------------------------------------------------- */

static int parse_int(const char* text, int* value) {
    char* end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < INT_MIN || v > INT_MAX) return 0;
    *value = (int)v;
    return 1;
}

static int parse_seconds(const char* text, double* value) {
    char* end = NULL;
    errno = 0;
    double v = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= 0.0 && v <= 86400.0)) return 0;
    *value = v;
    return 1;
}

/* Returns 0 when the command line is unusable (message already printed). */
static int parse_options(int argc, char** argv, options* opt) {
    memset(opt, 0, sizeof *opt);
    opt->device = -1;
    opt->seconds = 10.0;
    opt->pause_at = -1.0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        int ok = 1;
        if (strcmp(arg, "--help") == 0) {
            usage(stdout);
            exit(0);
        } else if (arg[0] == '-' && arg[1] == '-' && value == NULL) {
            ok = 0;
        } else if (strcmp(arg, "--lib-dir") == 0) {
            opt->lib_dir = argv[++i];
        } else if (strcmp(arg, "--device") == 0) {
            ok = parse_int(argv[++i], &opt->device);
        } else if (strcmp(arg, "--record") == 0) {
            opt->record_file = argv[++i];
            if (!lame_command(opt->record_file, opt->record_cmd, sizeof opt->record_cmd)) return 0;
        } else if (strcmp(arg, "--seconds") == 0) {
            ok = parse_seconds(argv[++i], &opt->seconds);
        } else if (strcmp(arg, "--pause-at") == 0) {
            ok = parse_seconds(argv[++i], &opt->pause_at);
        } else if (arg[0] == '-' || opt->url != NULL) {
            ok = 0;
        } else {
            opt->url = arg;
        }
        if (!ok) {
            fprintf(stderr, "kwclient: bad argument near '%s'\n", arg);
            return 0;
        }
    }
    if (opt->url == NULL) {
        fputs("kwclient: no URL given\n", stderr);
        return 0;
    }
    if (opt->pause_at >= opt->seconds) {
        fputs("kwclient: --pause-at must come before the end of --seconds\n", stderr);
        return 0;
    }
    return 1;
}

/* ---- loading the libraries -------------------------------------------- */

/* The folder of this program, with a trailing '/'; "" when unknown. */
static void program_folder(char* folder, size_t size) {
    ssize_t n = readlink("/proc/self/exe", folder, size - 1);
    folder[n > 0 ? n : 0] = '\0';
    char* slash = strrchr(folder, '/');
    if (slash != NULL)
        slash[1] = '\0';
    else
        folder[0] = '\0';
}

static void* open_library(const char* folder, const char* name) {
    char path[PATH_MAX];
    const char* sep = folder[0] != '\0' && folder[strlen(folder) - 1] != '/' ? "/" : "";
    if (snprintf(path, sizeof path, "%s%s%s", folder, sep, name) >= (int)sizeof path) {
        fprintf(stderr, "kwclient: library path too long\n");
        return NULL;
    }
    void* lib = dlopen(path, RTLD_LAZY);
    if (lib == NULL) fprintf(stderr, "kwclient: cannot load %s: %s\n", path, dlerror());
    return lib;
}

static void* resolve(void* lib, const char* name, int* ok) {
    void* symbol = dlsym(lib, name);
    if (symbol == NULL) {
        fprintf(stderr, "kwclient: missing function %s\n", name);
        *ok = 0;
    }
    return symbol;
}

#define RESOLVE(lib, field, name) (api->field = (__typeof__(api->field))resolve((lib), (name), &ok))

static int load_engine(const char* folder, engine_api* api) {
    memset(api, 0, sizeof *api);
    api->bass = open_library(folder, "libbass.so");
    if (api->bass == NULL) return 0;
    api->bassenc = open_library(folder, "libbassenc.so");
    if (api->bassenc == NULL) return 0;
    int ok = 1;
    void* b = api->bass;
    RESOLVE(b, SetConfig, "BASS_SetConfig");
    RESOLVE(b, Init, "BASS_Init");
    RESOLVE(b, Free, "BASS_Free");
    RESOLVE(b, ErrorGetCode, "BASS_ErrorGetCode");
    RESOLVE(b, StreamCreateURL, "BASS_StreamCreateURL");
    RESOLVE(b, StreamFree, "BASS_StreamFree");
    RESOLVE(b, ChannelPlay, "BASS_ChannelPlay");
    RESOLVE(b, ChannelPause, "BASS_ChannelPause");
    RESOLVE(b, ChannelIsActive, "BASS_ChannelIsActive");
    RESOLVE(b, ChannelGetTags, "BASS_ChannelGetTags");
    RESOLVE(b, ChannelGetInfo, "BASS_ChannelGetInfo");
    RESOLVE(b, ChannelGetPosition, "BASS_ChannelGetPosition");
    RESOLVE(b, ChannelBytes2Seconds, "BASS_ChannelBytes2Seconds");
    RESOLVE(api->bassenc, EncodeStart, "BASS_Encode_Start");
    RESOLVE(api->bassenc, EncodeStop, "BASS_Encode_Stop");
    return ok;
}

/* ---- reporting -------------------------------------------------------- */

static int report_error(const engine_api* api, const char* what) {
    fprintf(stderr, "kwclient: %s failed: Fehler %d\n", what, api->ErrorGetCode());
    return EXIT_FAILED;
}

static const char* codec_name(uint32_t ctype) {
    switch (ctype) {
    case KW_CTYPE_MP3: return "MP3";
    case KW_CTYPE_OGG: return "OGG";
    case KW_CTYPE_AAC: return "AAC";
    case KW_CTYPE_MP4: return "MP4";
    default: return "unknown";
    }
}

static const char* state_name(uint32_t state) {
    switch (state) {
    case KW_ACTIVE_STOPPED: return "stopped";
    case KW_ACTIVE_PLAYING: return "playing";
    case KW_ACTIVE_STALLED: return "stalled";
    case KW_ACTIVE_PAUSED: return "paused";
    default: return "unknown";
    }
}

/* Value of header `name` in NUL-separated lines ended by an empty line;
 * copied into value (trimmed). 0 when absent. */
static int header_value(const char* lines, const char* name, char* value, size_t size) {
    size_t name_len = strlen(name);
    for (const char* line = lines; line != NULL && *line != '\0'; line += strlen(line) + 1) {
        if (strncasecmp(line, name, name_len) != 0 || line[name_len] != ':') continue;
        const char* v = line + name_len + 1;
        while (*v == ' ' || *v == '\t') ++v;
        snprintf(value, size, "%s", v);
        return 1;
    }
    return 0;
}

static void print_stream_info(const engine_api* api, kw_handle stream) {
    kw_channel_info info;
    if (api->ChannelGetInfo(stream, &info))
        printf("codec: %s, %u Hz, %u channels\n", codec_name(info.ctype), (unsigned)info.freq,
               (unsigned)info.chans);
    char bitrate[64];
    if (header_value(api->ChannelGetTags(stream, KW_TAG_ICY), "icy-br", bitrate, sizeof bitrate) ||
        header_value(api->ChannelGetTags(stream, KW_TAG_HTTP), "icy-br", bitrate, sizeof bitrate))
        printf("icy-br: %s\n", bitrate);
    fflush(stdout);
}

/* The StreamTitle of an ICY metadata text; the whole text when it has none. */
static void stream_title(const char* meta, char* title, size_t size) {
    static const char key[] = "StreamTitle='";
    const char* start = strstr(meta, key);
    if (start == NULL) {
        snprintf(title, size, "%s", meta);
        return;
    }
    start += sizeof key - 1;
    const char* end = strstr(start, "';");
    size_t len = end != NULL ? (size_t)(end - start) : strlen(start);
    if (len >= size) len = size - 1;
    memcpy(title, start, len);
    title[len] = '\0';
}

/* Length of the UTF-8 sequence starting at s, 0 when it is not valid. */
static size_t utf8_sequence(const unsigned char* s) {
    if (s[0] < 0x80) return 1;
    size_t len = (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || (len == 2 && s[0] < 0xC2)) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return len;
}

static int is_utf8(const char* text) {
    for (const unsigned char* s = (const unsigned char*)text; *s != '\0';) {
        size_t len = utf8_sequence(s);
        if (len == 0) return 0;
        s += len;
    }
    return 1;
}

/* C0 and C1 control characters and DEL: a title could otherwise move the
 * cursor or send escape sequences to the terminal. */
static int is_control(unsigned code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

/* ICY titles carry no charset: Icecast sends Latin-1 on MP3 mounts, others
 * send UTF-8. Text that is not valid UTF-8 is read as Latin-1. Control
 * characters are left out. */
static void print_text_utf8(const char* text) {
    const int utf8 = is_utf8(text);
    for (const unsigned char* s = (const unsigned char*)text; *s != '\0';) {
        size_t len = utf8 ? utf8_sequence(s) : 1;
        unsigned code = len == 2 ? ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu) : s[0];
        if (is_control(code)) {
            /* left out */
        } else if (utf8 || *s < 0x80) {
            fwrite(s, 1, len, stdout);
        } else {
            putchar(0xC0 | (*s >> 6));
            putchar(0x80 | (*s & 0x3F));
        }
        s += len;
    }
}

/* Prints the title when the metadata text differs from the last one seen. */
static void report_title(const engine_api* api, kw_handle stream, char* last, size_t size) {
    const char* meta = api->ChannelGetTags(stream, KW_TAG_META);
    if (meta == NULL || strncmp(meta, last, size - 1) == 0) return;  /* last holds size - 1 bytes */
    snprintf(last, size, "%s", meta);
    char title[1024];
    stream_title(meta, title, sizeof title);
    fputs("title: ", stdout);
    print_text_utf8(title);
    putchar('\n');
    fflush(stdout);
}

static void report_state(const engine_api* api, kw_handle stream) {
    printf("state: %s\n", state_name(api->ChannelIsActive(stream)));
    fflush(stdout);
}

/* ---- the session ------------------------------------------------------ */

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* Plays for opt->seconds, reporting titles; pauses once if asked. */
static int play(const engine_api* api, kw_handle stream, const options* opt) {
    char last_meta[1024] = "";
    int paused_once = opt->pause_at < 0;
    long played_ms = 0, total_ms = (long)(opt->seconds * 1000.0);
    while (played_ms < total_ms) {
        report_title(api, stream, last_meta, sizeof last_meta);
        if (!paused_once && played_ms >= (long)(opt->pause_at * 1000.0)) {
            paused_once = 1;
            if (!api->ChannelPause(stream)) return report_error(api, "BASS_ChannelPause");
            report_state(api, stream);
            for (long ms = 0; ms < PAUSE_MS; ms += POLL_MS) {
                sleep_ms(POLL_MS);
                report_title(api, stream, last_meta, sizeof last_meta);
            }
            if (!api->ChannelPlay(stream, 0)) return report_error(api, "BASS_ChannelPlay");
            report_state(api, stream);
        }
        sleep_ms(POLL_MS);
        played_ms += POLL_MS;
    }
    report_title(api, stream, last_meta, sizeof last_meta);
    return 0;
}

/* Stream opened: play (and record), then report the position. */
static int run_stream(const engine_api* api, kw_handle stream, const options* opt) {
    print_stream_info(api, stream);
    kw_handle encoder = 0;
    if (opt->record_file != NULL) {
        encoder = api->EncodeStart(stream, opt->record_cmd, 0, NULL, NULL);
        if (encoder == 0) return report_error(api, "BASS_Encode_Start");
        printf("recording: %s\n", opt->record_file);
    }
    int rc = api->ChannelPlay(stream, 0) ? 0 : report_error(api, "BASS_ChannelPlay");
    if (rc == 0) {
        report_state(api, stream);
        rc = play(api, stream, opt);
    }
    if (encoder != 0 && !api->EncodeStop(encoder) && rc == 0)
        rc = report_error(api, "BASS_Encode_Stop");
    double pos = api->ChannelBytes2Seconds(stream, api->ChannelGetPosition(stream, KW_POS_BYTE));
    printf("position: %.2f s\n", pos);
    return rc;
}

static int run(const engine_api* api, const options* opt) {
    api->SetConfig(KW_CONFIG_NET_PLAYLIST, 1);
    api->SetConfig(KW_CONFIG_NET_TIMEOUT, 8000);
    if (!api->Init(opt->device, 44100, 0, NULL, NULL)) return report_error(api, "BASS_Init");
    kw_handle stream = api->StreamCreateURL(opt->url, 0, KW_STREAM_BLOCK, NULL, NULL);
    int rc = stream != 0 ? run_stream(api, stream, opt) : report_error(api, "BASS_StreamCreateURL");
    if (stream != 0) api->StreamFree(stream);
    api->Free();
    return rc;
}

int main(int argc, char** argv) {
    options opt;
    if (!parse_options(argc, argv, &opt)) {
        usage(stderr);
        return EXIT_USAGE;
    }
    char folder[PATH_MAX];
    if (opt.lib_dir == NULL) {
        program_folder(folder, sizeof folder);
        opt.lib_dir = folder;
    }
    /* The libraries stay loaded until exit, as in the player: the engine
     * keeps process-wide state (libcurl, FFmpeg) that outlives BASS_Free. */
    engine_api api;
    return load_engine(opt.lib_dir, &api) ? run(&api, &opt) : EXIT_FAILED;
}
