/* Klangwerft audio engine: the C interface of libbass.so and libbassenc.so.
 *
 * Our own engine on libcurl, FFmpeg, PulseAudio and ALSA. The player loads both
 * libraries at run time and calls only the functions listed here.
 *
 * Handles are 32-bit, 0 means "none". Positions are 64-bit byte counts of
 * the decoded output (44100 Hz, stereo, 32-bit float).
 */
#ifndef KW_AUDIO_H
#define KW_AUDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t kw_handle;   /* stream, channel or encoder; 0 = none */
typedef uint64_t kw_qword;
typedef int kw_bool;          /* 0 = false, non-zero = true */

/* Options of BASS_SetConfig. */
#define KW_CONFIG_GVOL_STREAM 5     /* global stream volume 0..10000 */
#define KW_CONFIG_NET_TIMEOUT 11    /* connect/read time-out in ms; one URL open takes twice that at most */
#define KW_CONFIG_NET_PLAYLIST 21   /* 1 = follow .pls/.m3u addresses */

/* Flags. */
#define KW_STREAM_BLOCK 0x100000    /* network stream read in blocks, no seeking */
#define KW_STREAMFILE_BUFFER 1      /* user-file stream read through a buffer */

/* Channel states of BASS_ChannelIsActive. */
#define KW_ACTIVE_STOPPED 0
#define KW_ACTIVE_PLAYING 1
#define KW_ACTIVE_STALLED 2
#define KW_ACTIVE_PAUSED 3

/* Tag kinds of BASS_ChannelGetTags. */
#define KW_TAG_HTTP 3   /* HTTP response header lines, NUL-separated, empty line ends */
#define KW_TAG_ICY 4    /* ICY response header lines (ICY 200 OK servers), same layout */
#define KW_TAG_META 5   /* last ICY metadata text, e.g. "StreamTitle='..';" */
#define KW_TAG_TITLE 0x10005 /* the title heard now as plain UTF-8 text, whatever brought it (ICY,
                                 ID3, Vorbis comments); ISO-8859-1 is converted, blanks at the ends
                                 are dropped. NULL while no title or an empty one is heard. */
#define KW_TAG_ENGINE_HOOKS 0x7F000001 /* handle 0: const kw_engine_hooks* (audio/base/engine_hooks.h), for libbassenc.so */
/* Handle 0: what the server answered to the calling thread's latest failed
 * BASS_StreamCreateURL: "http 404" (a status other than 200), "redirects"
 * (too many, e.g. a loop) or "web page" (HTML instead of audio). NULL with
 * KW_ERROR_NOTAVAIL when no answer told why (no connection, a time-out, a
 * stream that could not be decoded) or the latest open succeeded. Valid
 * until that thread's next BASS_StreamCreateURL. */
#define KW_TAG_OPEN_FAILURE 0x7F000002

/* Attributes of BASS_ChannelSetAttribute and BASS_ChannelGetAttribute. */
#define KW_ATTRIB_VOL 2             /* 0.0 .. 1.0 */
#define KW_ATTRIB_BITRATE 12        /* read only: the source's bit rate in kbit/s as the decoder
                                       reports it when the stream opens; 0 = unknown */
/* Loudness levelling. KW_ATTRIB_LEVEL: the loudness in LUFS (-40 .. -5, e.g.
 * -18) the channel is brought to; 0 = off, the default. The channel measures
 * its own loudness by EBU R128 over its last seconds and moves a gain toward
 * the target slowly (a few dB a second at most, no steps), its true peaks
 * held under -1 dBTP (the audio is delayed by 1.6 ms for that). It acts on
 * the audio as the channel hands it out, to the output or as a decode
 * channel's KW_DATA_FLOAT; the encoder's taps and recordings get the audio as
 * the station sent it. Switched off, the gain returns to 0 dB. */
#define KW_ATTRIB_LEVEL 0x10100
/* The levelling's gain in dB now (-20 .. +15, clamped). Set: the gain it
 * starts from, e.g. the station's gain of an earlier run; it is then kept
 * for the first seconds before the measurement moves it. */
#define KW_ATTRIB_LEVEL_GAIN 0x10101
/* Read only: the channel's own loudness in LUFS as levelling measures it;
 * KW_ERROR_NOTAVAIL while levelling is off or has not heard enough. */
#define KW_ATTRIB_LOUDNESS 0x10102

/* Data request of BASS_ChannelGetData. */
#define KW_DATA_FFT256 0x80000000u  /* 128 float magnitudes of a 256-point FFT */
/* With a byte count: a channel that is not played (a decode channel) hands
 * out up to that many bytes of its decoded audio (44100 Hz, stereo, float32
 * interleaved), as fast as it is decoded, never waiting: 0 while none is
 * ready, 0xFFFFFFFF with KW_ERROR_ENDED once all was taken, with
 * KW_ERROR_NOTAVAIL while the channel plays. */
#define KW_DATA_FLOAT 0x40000000u

/* Position mode of BASS_ChannelGetPosition. */
#define KW_POS_BYTE 0
#define KW_POS_TITLE 0x10000  /* where the title heard now began, in KW_POS_BYTE's units;
                                 KW_ERROR_NOTAVAIL while the stream has shown no title */
#define KW_POS_TITLE_STREAM 0x10001  /* ... and where its bytes began in the stream, counted as
                                        the download callback gets them; KW_ERROR_NOTAVAIL when
                                        not known (e.g. before any title) */
#define KW_POS_STREAM 0x10002  /* where the audio heard now came from in the stream, counted as
                                  the download callback gets them; KW_ERROR_NOTAVAIL when not known */

/* Codec types in kw_channel_info.ctype. */
#define KW_CTYPE_OGG 0x10002
#define KW_CTYPE_MP3 0x10005
#define KW_CTYPE_AAC 0x10b00
#define KW_CTYPE_MP4 0x10b01

/* Error codes of BASS_ErrorGetCode (the player shows them as "Fehler %d"). */
#define KW_OK 0
#define KW_ERROR_MEM 1        /* out of memory */
#define KW_ERROR_FILEOPEN 2   /* file/stream could not be opened or read */
#define KW_ERROR_DRIVER 3     /* no sound server / output device */
#define KW_ERROR_HANDLE 5     /* invalid handle */
#define KW_ERROR_FORMAT 6     /* unsupported sample format */
#define KW_ERROR_INIT 8       /* BASS_Init has not been called */
#define KW_ERROR_ALREADY 14   /* already initialised */
#define KW_ERROR_ILLPARAM 20  /* an illegal parameter */
#define KW_ERROR_NOTAVAIL 37  /* requested data is not available */
#define KW_ERROR_DECODE 38    /* no decodable audio in the stream */
#define KW_ERROR_TIMEOUT 40   /* connection timed out */
#define KW_ERROR_FILEFORM 41  /* unsupported file format */
#define KW_ERROR_CODEC 44     /* codec not available */
#define KW_ERROR_NONET 32     /* no connection could be made */
#define KW_ERROR_HTTP 45      /* HTTP status other than 200 (or playlist without entries) */
#define KW_ERROR_PROCESS 46   /* the encoder process could not be started */
#define KW_ERROR_ENCODER 47   /* the encoder program failed (see BASS_Encode_Stop) */
#define KW_ERROR_CANCELED 48  /* the open was given up by BASS_StreamCancelOpens */
#define KW_ERROR_ENDED 49     /* a decode channel's audio was all taken */
#define KW_ERROR_UNKNOWN (-1)

/* Download callback: every block of raw stream data as downloaded
 * (ICY metadata removed). Called on the stream's download thread;
 * length 0 with buffer NULL marks the end of the download. */
typedef void kw_download_proc(const void* buffer, uint32_t length, void* user);

/* User-file callbacks, in this order in kw_file_procs. Called on the
 * engine's reading threads. */
typedef void kw_file_close_proc(void* user);
typedef kw_qword kw_file_len_proc(void* user);           /* 0 = unknown */
typedef uint32_t kw_file_read_proc(void* buffer, uint32_t length, void* user); /* 0 = end */
typedef kw_bool kw_file_seek_proc(kw_qword offset, void* user);

typedef struct kw_file_procs {
    kw_file_close_proc* close;
    kw_file_len_proc* length;
    kw_file_read_proc* read;
    kw_file_seek_proc* seek;
} kw_file_procs;

typedef struct kw_channel_info {
    uint32_t freq;    /* sample rate of the source */
    uint32_t chans;   /* channel count of the source */
    uint32_t flags;
    uint32_t ctype;   /* KW_CTYPE_* */
} kw_channel_info;

typedef void kw_encode_proc(kw_handle encoder, kw_handle channel, const void* buffer,
                            uint32_t length, void* user);

/* libbass.so: 19 functions. */
kw_bool BASS_SetConfig(uint32_t option, uint32_t value);
/* Device 0: no sound, clocked in real time. Any other: PulseAudio (also
 * PipeWire), else ALSA's default PCM, else KW_ERROR_DRIVER. A device lost
 * while playing is replaced by the clock and tried again every few seconds. */
kw_bool BASS_Init(int device, uint32_t freq, uint32_t flags, void* window, const void* clsid);
kw_bool BASS_Free(void);
int BASS_ErrorGetCode(void);
kw_handle BASS_PluginLoad(const char* file, uint32_t flags);
kw_handle BASS_StreamCreateURL(const char* url, uint32_t offset, uint32_t flags,
                               kw_download_proc* proc, void* user);
/* Gives up every BASS_StreamCreateURL in progress on any thread: their
 * connections close at once and they fail with KW_ERROR_CANCELED. Opens
 * started after this call are not affected. */
kw_bool BASS_StreamCancelOpens(void);
kw_bool BASS_StreamFree(kw_handle handle);
kw_bool BASS_ChannelPlay(kw_handle handle, kw_bool restart);
kw_bool BASS_ChannelStop(kw_handle handle);
/* KW_ACTIVE_PLAYING with the error code KW_ERROR_DRIVER: the channel plays
 * on the "no sound" clock because the sound device went away (unheard). */
uint32_t BASS_ChannelIsActive(kw_handle handle);
const char* BASS_ChannelGetTags(kw_handle handle, uint32_t tags);
kw_bool BASS_ChannelGetInfo(kw_handle handle, kw_channel_info* info);
uint32_t BASS_ChannelGetData(kw_handle handle, void* buffer, uint32_t length);
kw_handle BASS_StreamCreateFileUser(uint32_t system, uint32_t flags, const kw_file_procs* procs,
                                    void* user);
kw_bool BASS_ChannelPause(kw_handle handle);
kw_bool BASS_ChannelSetAttribute(kw_handle handle, uint32_t attrib, float value);
kw_bool BASS_ChannelGetAttribute(kw_handle handle, uint32_t attrib, float* value);
kw_qword BASS_ChannelGetPosition(kw_handle handle, uint32_t mode);
double BASS_ChannelBytes2Seconds(kw_handle handle, kw_qword pos);

/* libbassenc.so: 4 functions.
 *
 * BASS_Encode_Start splits `cmdline` at blanks, double quotes grouping (no
 * shell, nothing expanded; a bare program name is looked up in PATH), starts
 * the program and writes to its standard input a WAVE header (16-bit PCM,
 * 44100 Hz, stereo, sizes 0xFFFFFFFF = until the end) and then the channel's
 * decoded audio, taken before the channel and global volumes. A program that
 * falls behind loses audio rather than stalling playback. flags, proc and
 * user are not used. 0 on failure: KW_ERROR_HANDLE (no such channel),
 * KW_ERROR_PROCESS (the program cannot be executed), KW_ERROR_ILLPARAM
 * (empty command line or an unclosed quote).
 *
 * BASS_Encode_Stop closes the program's input and waits until it has exited
 * (killed after 10 s), so its output file is complete on return. When the
 * channel is freed first, the program's input is closed then; the handle
 * stays valid until BASS_Encode_Stop. It returns 0 with KW_ERROR_ENCODER
 * when the program failed: it ended before its input was closed, exited with
 * a status other than 0 or by a signal, or had to be killed; with
 * KW_ERROR_HANDLE for an unknown handle. Either way the handle is gone.
 * Blocks for as long as the program takes: call it off the GUI thread. */
kw_handle BASS_Encode_Start(kw_handle channel, const char* cmdline, uint32_t flags,
                            kw_encode_proc* proc, void* user);
kw_bool BASS_Encode_Stop(kw_handle encoder);

/* BASS_Encode_Split ends the audio of `encoder` (its latest part) at the
 * channel's position `pos` (KW_POS_BYTE's units, e.g. from KW_POS_TITLE) and
 * starts the program of `cmdline` with the audio from there on, so that no
 * sample is lost or doubled between the two. Returns the new part's handle;
 * both are stopped with BASS_Encode_Stop: stopping the earlier one waits
 * until its program has all its audio and has exited; stopping the latest
 * stops the whole encoder. A position the program was given already is cut
 * as soon as possible. The encoder holds the last 5 s of audio back from its
 * program for such cuts. 0 on failure, `encoder` unchanged: KW_ERROR_HANDLE
 * (unknown or not the latest part), KW_ERROR_PROCESS, KW_ERROR_ILLPARAM (as
 * for BASS_Encode_Start), KW_ERROR_ENCODER (the encoder has ended). */
kw_handle BASS_Encode_Split(kw_handle encoder, kw_qword pos, const char* cmdline);

/* BASS_Encode_IsActive tells whether the encoder of `encoder` (any of its
 * parts) still runs: KW_ACTIVE_PLAYING, or KW_ACTIVE_STOPPED once it has
 * ended by itself (its program died or failed, the channel went) or the
 * handle is unknown (KW_ERROR_HANDLE). A stopped encoder's handle still needs
 * BASS_Encode_Stop. */
uint32_t BASS_Encode_IsActive(kw_handle encoder);

#ifdef __cplusplus
}
#endif

#endif
