.pragma library

// A small library of real files for the radio's window tests: records of FFmpeg-made FLAC tracks,
// each track a constant level of its own (so a capture tells which one sounds), tagged so that the
// real scan files them under their artists. The test adds the folder to its Library and waits for
// the scan; the records' folder keys then come from the Library itself.

const artists = ["Amber Owls", "Silver Rivers", "Northern Quartet", "Velvet Harbour", "Hollow Machines",
                 "Crimson Sisters"]

// Writes `records` records of `tracks` tracks of `seconds` each under `root` ("Record 01", …); the
// artists repeat after six records. Returns an empty text, or what went wrong.
function make(shell, root, records, tracks, seconds) {
    for (let r = 0; r < records; ++r) {
        const folder = root + "/Record " + (r < 9 ? "0" : "") + (r + 1)
        if (shell.run("mkdir", ["-p", folder]) !== 0)
            return "could not make " + folder
        const args = ["-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
        for (let t = 0; t < tracks; ++t) {
            const level = (0.02 + 0.01 * (r * tracks + t)).toFixed(3)
            args.push("-f", "lavfi", "-i", "aevalsrc=" + level + "|" + level + ":s=44100:d=" + seconds)
        }
        for (let t = 0; t < tracks; ++t) {
            args.push("-map", t + ":a", "-c:a", "flac", "-sample_fmt", "s16",
                      "-metadata", "title=Song " + (r + 1) + "-" + (t + 1),
                      "-metadata", "artist=" + artists[r % artists.length],
                      "-metadata", "album=Record " + (r + 1),
                      "-metadata", "track=" + (t + 1),
                      "-metadata", "genre=Jazz",
                      "-metadata", "date=" + (1960 + 3 * r),
                      folder + "/" + (t + 1) + ".flac")
        }
        if (shell.run("ffmpeg", args) !== 0)
            return "ffmpeg could not make " + folder
    }
    return ""
}

// A FLAC written through a pipe: FFmpeg cannot go back to its header, which then does not know
// the length. Returns an empty text, or what went wrong.
function makePiped(shell, folder, seconds) {
    if (shell.run("mkdir", ["-p", folder]) !== 0)
        return "could not make " + folder
    const cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'aevalsrc=0.3|0.3:s=44100:d=" + seconds
              + "' -c:a flac -sample_fmt s16 -metadata title='Piped Song' -metadata artist='Pipe Band'"
              + " -metadata album='Piped' -metadata track=1 -f flac pipe:1 > '" + folder + "/1.flac'"
    return shell.run("sh", ["-c", cmd]) === 0 ? "" : "ffmpeg could not write through a pipe"
}

// The folder keys of the library's records in folder order.
function dirs(library, anchor) {
    return library.albumsUnder(anchor).map(a => String(a.path))
}
