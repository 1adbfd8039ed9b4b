#pragma once

// Opening and closing FFmpeg inputs. Every input the program opens is closed with closeInput, which
// also frees the custom I/O the program attached to it (read-ahead inputs, disc inputs).
//
// What FFmpeg may reach is fixed at the open: a plain path is opened as a file only, and the
// "subfile,"/"concat:" addresses only when the program built them itself (from a stored tracklist or
// a disc's tables), never from text a peer sent.

#include <QString>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVInputFormat;

namespace quenlet {

enum class InputOrigin {
    // A path from anywhere (a folder listing, a request): FFmpeg may open it as a file and nothing else.
    PlainPath,
    // A path or a source address this program built itself: the address's own protocols are allowed too.
    BuiltByProgram,
};

// The protocol_whitelist an input gets: "file" for a plain path; for a program-built address
// "subfile,file" (span) or "concat,subfile,file" (concatenation).
QString protocolWhitelistFor(const QString &source, InputOrigin origin);

// avformat_open_input with the whitelist above set in options (a copy is used when options is null).
// *context may be null (FFmpeg allocates one) or a fresh context; on failure it is freed and cleared.
// Returns FFmpeg's result.
int openInput(AVFormatContext **context, const QString &source, InputOrigin origin,
              const AVInputFormat *format = nullptr, AVDictionary **options = nullptr);

// Opens an input that reads through the caller's own I/O context instead of a path: io is attached to
// *context (null, or a fresh context) as custom I/O and name is only what FFmpeg calls the input. The
// protocol whitelist is "file" as for any opening, so a probed demuxer reaches no further resources.
// Returns FFmpeg's result; on failure the format context is freed and cleared, and io stays the
// caller's to free. Close a success with closeInput.
int openCustomInput(AVFormatContext **context, AVIOContext *io, const char *name, const AVInputFormat *format,
                    AVDictionary **options = nullptr);

// Closes any input the program opened and frees what belongs to it; clears *context. Null-safe.
void closeInput(AVFormatContext **context);

} // namespace quenlet
