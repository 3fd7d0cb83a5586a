#!/usr/bin/env python3
"""Makes movie files for the tests from the output of the `ffmpeg` tool.

ffmpeg writes a plain AVI file (MPEG-4 part 2 video tagged "divx", MP3 audio).
This tool rewrites it into the layout our player reads and the video service
serves:

    RIFF "AVI "
      LIST "zorv"  ZDAT (32 bytes: movi offset, two unused words, first video
                   frame and first audio chunk within the whole movie)
      LIST "hdrl"  avih, one "strl" per stream and nothing else (ffmpeg's
                   trailing JUNK moves out, behind the header list)
      the other chunks ffmpeg wrote (JUNK, LIST "INFO")
      LIST "movi"  the media chunks, unchanged ("00dc" video, "01wb" audio)
      idx1         video entries first, then audio entries
      ZMET         metadata text ("kqm_version:1" and key:value lines),
                   padded to an even size
    the RIFF size covers the whole file.

The audio stream header's handler becomes 0x55 (MPEG layer 3) and the stream
lengths become the chunk counts. From such a file it also cuts what a partly
downloaded file looks like on disk, the body of a time-range request, a file
without index, and a truncated file. `info` prints what a file holds as JSON.

`make` can also write other codecs (MS-MPEG4, MJPEG, H.264, PCM sound),
MPEG-4 video with B-frames in decoding order, or with B-frames packed as
DivX and Xvid store them (each reference picture shares its chunk with the
first B-frame after it, and an empty "N-VOP" chunk holds its display slot).

Times given on the command line are ms from the input's first video frame.
Only the Python standard library is used; `ffmpeg` must be on the PATH for
`make` and `plain-avi`.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

AVIF_HASINDEX = 0x10
KEY_FRAME_FLAG = 0x10
NOT_DOWNLOADED_FLAG = 0x10000000
VIDEO_IDS = (b"00dc", b"10dc", b"30dc")
AUDIO_IDS = (b"01wb", b"11wb")
MP3_FORMAT_TAG = 0x55
WHOLE_MOVIE_MS = 2147483647
DEFAULT_METADATA = [("kqm_version", "1"), ("title", "Test movie")]
# --video-codec: the ffmpeg encoder and the stream's handler code.
VIDEO_CODECS = {
    "mpeg4": ("mpeg4", "divx"),
    "xvid": ("mpeg4", "XVID"),
    "msmpeg4v3": ("msmpeg4", "DIV3"),
    "msmpeg4v2": ("msmpeg4v2", "MP42"),
    "mjpeg": ("mjpeg", "MJPG"),
    "h264": ("libx264", "H264"),
}
VOP_START = b"\x00\x00\x01\xb6"
# User data by which decoders know a packed bitstream (as Xvid writes it).
PACKED_USER_DATA = b"\x00\x00\x01\xb2DivX503b1393p"
META_KEY = re.compile(r"^[A-Za-z_]+$")


class FixtureError(Exception):
    """A failure reported to the user as one line, exit status 1."""


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def chunk_bytes(fourcc, data, pad=True):
    """A plain chunk: code, size, data and a pad byte after an odd size."""
    out = fourcc + struct.pack("<I", len(data)) + data
    if pad and len(data) & 1:
        out += b"\0"
    return out


def list_bytes(list_type, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + list_type + body


def contains_start_code(data):
    return b"\x00\x00\x01\xb3" in data


def is_key_chunk(fourcc, data):
    """Key-frame rule of the index entries our player builds itself."""
    if fourcc in AUDIO_IDS or fourcc == b"30dc":
        return True
    if fourcc == b"00dc":
        return contains_start_code(data)
    return False


def fourcc_text(value):
    raw = struct.pack("<I", value)
    if all(32 <= b < 127 for b in raw):
        return raw.decode("ascii")
    return None


# --------------------------------------------------------------------------
# Packed B-frames


class BitReader:
    def __init__(self, data, pos=0):
        self.data, self.bit = data, pos * 8

    def read(self, n):
        value = 0
        for _ in range(n):
            byte = self.data[self.bit // 8] if self.bit // 8 < len(self.data) else 0
            value = (value << 1) | ((byte >> (7 - self.bit % 8)) & 1)
            self.bit += 1
        return value


def vop_time_increment_bits(data):
    """Bits of vop_time_increment, from the first video object layer header."""
    for at in range(len(data) - 4):
        if data[at:at + 3] == b"\x00\x00\x01" and 0x20 <= data[at + 3] <= 0x2F:
            r = BitReader(data, at + 4)
            r.read(1)  # random_accessible_vol
            r.read(8)  # video_object_type_indication
            if r.read(1):  # is_object_layer_identifier
                r.read(7)
            if r.read(4) == 15:  # aspect_ratio_info: extended
                r.read(16)
            if r.read(1):  # vol_control_parameters
                r.read(3)
                if r.read(1):  # vbv_parameters
                    r.read(79)
            r.read(2)  # video_object_layer_shape: rectangular
            r.read(1)  # marker
            resolution = r.read(16)
            return max(1, (resolution - 1).bit_length())
    raise FixtureError("no video object layer header in the first video chunk")


def vop_types(data):
    """Coding types of the VOPs in a chunk, in order: "I", "P", "B" or "S"."""
    types, at = [], data.find(VOP_START)
    while at >= 0 and at + 4 < len(data):
        types.append("IPBS"[data[at + 4] >> 6])
        at = data.find(VOP_START, at + 4)
    return types


def n_vop(reference, time_bits):
    """A not-coded VOP (vop_coded 0) at the time of the reference VOP."""
    at = reference.find(VOP_START)
    r = BitReader(reference, at + 4)
    bits = [0, 1]  # vop_coding_type P
    r.read(2)
    while True:  # modulo_time_base
        b = r.read(1)
        bits.append(b)
        if b == 0:
            break
    bits += [r.read(1) for _ in range(1 + time_bits + 1)]  # marker, increment, marker
    bits.append(0)  # vop_coded
    bits.append(0)  # stuffing: a zero, then ones to the byte's end
    while len(bits) % 8:
        bits.append(1)
    out = bytearray(VOP_START)
    for i in range(0, len(bits), 8):
        out.append(int("".join(map(str, bits[i:i + 8])), 2))
    return bytes(out)


def pack_bframes(movie):
    """Packs the B-frames of an MPEG-4 stream in decoding order as DivX and
    Xvid do: a reference VOP followed by B-frames B1..Bm becomes the chunks
    [R + B1], [B2], ..., [Bm], [N-VOP], so that chunk k holds what shows at
    frame k. The chunk count stays the same, and so do the audio chunks."""
    numbers = [n for n, (fourcc, _) in enumerate(movie.chunks) if fourcc in VIDEO_IDS]
    frames = [movie.chunks[n][1] for n in numbers]
    if not frames:
        return
    time_bits = vop_time_increment_bits(frames[0])
    packed, i = [], 0
    while i < len(frames):
        types = vop_types(frames[i])
        if len(types) != 1:
            raise FixtureError(f"video chunk {i} holds {len(types)} VOPs; only one per chunk can be packed")
        j = i + 1
        while j < len(frames) and vop_types(frames[j]) == ["B"]:
            j += 1
        if types[0] == "B" or j == i + 1:
            packed.append(frames[i])
        else:
            packed.append(frames[i] + frames[i + 1])
            packed.extend(frames[i + 2:j])
            packed.append(n_vop(frames[i], time_bits))
        i = j
    # Decoders recognise the packed bitstream by this user data; it goes
    # before the first VOP of every chunk with a layer header.
    for k, data in enumerate(packed):
        if b"\x00\x00\x01\x20" in data[:64]:
            at = data.find(VOP_START)
            packed[k] = data[:at] + PACKED_USER_DATA + data[at:]
    for n, data in zip(numbers, packed):
        movie.chunks[n] = (movie.chunks[n][0], data)


# --------------------------------------------------------------------------
# The movie model


class Stream:
    """One "strl" list: its header (56 bytes), format and other sub-chunks."""

    def __init__(self, strh, strf, others):
        self.strh = bytearray(strh)
        self.strf = bytes(strf)
        self.others = others  # [(fourcc, data)] kept in the stream list

    @property
    def kind(self):
        return bytes(self.strh[0:4])

    def field(self, offset):
        return u32(self.strh, offset)

    def set_field(self, offset, value):
        struct.pack_into("<I", self.strh, offset, value)


class Movie:
    def __init__(self):
        self.avih = bytearray(56)
        self.streams = []
        self.extras = []  # raw top-level chunks between "hdrl" and "movi"
        self.chunks = []  # [(fourcc, data)] of the "movi" list, in order
        self.zdat = None  # dict, or None without "zorv" list
        # Video chunk numbers (file order) that ffmpeg's own index marks as
        # key frames; used instead of our rule for codecs without start codes.
        self.ffmpeg_keys = set()
        self.keep_ffmpeg_keys = False
        self.metadata = None  # [(key, value)], or None without "ZMET"

    # Streams ----------------------------------------------------------
    def stream(self, kind):
        for s in self.streams:
            if s.kind == kind:
                return s
        return None

    @property
    def video(self):
        return self.stream(b"vids")

    @property
    def audio(self):
        return self.stream(b"auds")

    def video_chunk_numbers(self):
        """File-order positions of the video chunks and the audio chunks."""
        video, audio = [], []
        for n, (fourcc, _) in enumerate(self.chunks):
            if fourcc in VIDEO_IDS:
                video.append(n)
            elif fourcc in AUDIO_IDS:
                audio.append(n)
        return video, audio

    def video_time_ms(self, frame):
        v = self.video
        scale, rate = v.field(20), v.field(24)
        return frame * scale * 1000 // rate if rate else 0

    def audio_sample_rate(self):
        return u32(self.audio.strf, 4) if self.audio else 0

    def samples_per_audio_chunk(self):
        a = self.audio
        if a is None or len(a.strf) < 8:
            return 0
        tag = struct.unpack_from("<H", a.strf, 0)[0]
        if tag != MP3_FORMAT_TAG:
            return 0
        return 576 if self.audio_sample_rate() < 32000 else 1152

    def audio_time_ms(self, chunk):
        rate = self.audio_sample_rate()
        spf = self.samples_per_audio_chunk()
        return chunk * spf * 1000 // rate if rate else 0

    # Conformance ------------------------------------------------------
    def conform(self):
        """Sets the fields our player reads from what the file holds."""
        video, audio = self.video_chunk_numbers()
        if self.video:
            self.video.set_field(32, len(video))
        if self.audio:
            tag = struct.unpack_from("<H", self.audio.strf, 0)[0] if len(self.audio.strf) >= 2 else 0
            self.audio.set_field(4, tag)
            self.audio.set_field(32, len(audio))
        struct.pack_into("<I", self.avih, 16, len(video))
        struct.pack_into("<I", self.avih, 24, len(self.streams))


def read_movie(path):
    """Reads an AVI file written by ffmpeg or by this tool.

    Chunks that ffmpeg keeps inside "hdrl" after the stream lists (its JUNK
    reservation) become top-level chunks behind the header list; OpenDML
    "ix##" chunks and "rec " lists in "movi" are dropped or flattened.
    """
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"AVI ":
        raise FixtureError(f"{path}: not a RIFF AVI file")
    movie = Movie()
    have_hdrl = have_movi = False
    pos = 12
    end = len(data)
    while pos + 8 <= end:
        fourcc = data[pos:pos + 4]
        size = u32(data, pos + 4)
        body_end = pos + 8 + size
        if body_end > end:
            raise FixtureError(f"{path}: chunk {fourcc!r} at {pos} runs past the end of the file")
        if fourcc == b"LIST":
            list_type = data[pos + 8:pos + 12]
            if list_type == b"zorv":
                movie.zdat = read_zorv(data, pos + 12, body_end)
            elif list_type == b"hdrl":
                read_hdrl(movie, data, pos + 12, body_end)
                have_hdrl = True
            elif list_type == b"movi":
                movie.chunks = read_movi(data, pos + 12, body_end)
                have_movi = True
            else:
                movie.extras.append(bytes(data[pos:body_end + (size & 1)]))
        elif fourcc == b"idx1":
            # Rebuilt from the "movi" list when written; its key flags are kept.
            video = 0
            for at in range(pos + 8, body_end - 15, 16):
                entry_id, entry_flags = data[at:at + 4], u32(data, at + 4)
                if entry_id[2:] == b"dc":
                    if entry_flags & KEY_FRAME_FLAG:
                        movie.ffmpeg_keys.add(video)
                    video += 1
        elif fourcc == b"ZMET":
            movie.metadata = parse_metadata(data[pos + 8:body_end])
        elif have_hdrl and not have_movi:
            movie.extras.append(bytes(data[pos:body_end + (size & 1)]))
        # Chunks before "hdrl" or after the index are not kept.
        pos = body_end + (size & 1)
    if not have_hdrl or not have_movi:
        raise FixtureError(f"{path}: no 'hdrl' or no 'movi' list")
    return movie


def read_zorv(data, pos, end):
    zdat = None
    while pos + 8 <= end:
        fourcc, size = data[pos:pos + 4], u32(data, pos + 4)
        if fourcc == b"ZDAT" and size >= 32 and pos + 40 <= len(data):
            v = struct.unpack_from("<QQIIII", data, pos + 8)
            zdat = dict(zip(("movi_offset", "unused_offset", "unused_value1",
                             "unused_value2", "first_video_frame", "first_audio_frame"), v))
        pos += 8 + size
    return zdat


def read_hdrl(movie, data, pos, end):
    while pos + 8 <= end:
        fourcc, size = data[pos:pos + 4], u32(data, pos + 4)
        chunk_end = pos + 8 + size
        if fourcc == b"avih":
            movie.avih = bytearray(data[pos + 8:pos + 8 + 56].ljust(56, b"\0"))
        elif fourcc == b"LIST" and data[pos + 8:pos + 12] == b"strl":
            strh = strf = None
            others = []
            p = pos + 12
            while p + 8 <= chunk_end:
                sub, sub_size = data[p:p + 4], u32(data, p + 4)
                body = data[p + 8:p + 8 + sub_size]
                if sub == b"strh":
                    strh = body
                elif sub == b"strf":
                    strf = body
                else:
                    others.append((sub, body))
                p += 8 + sub_size + (sub_size & 1)
            if strh is None or strf is None or len(strh) < 56:
                raise FixtureError("stream list without a 56-byte 'strh' or without 'strf'")
            movie.streams.append(Stream(strh[:56], strf, others))
        else:
            # ffmpeg's trailing JUNK (and an "odml" list): moved behind "hdrl".
            movie.extras.append(bytes(data[pos:chunk_end + (size & 1)]))
        pos = chunk_end + (size & 1)


def read_movi(data, pos, end):
    chunks = []
    while pos + 8 <= end:
        fourcc, size = data[pos:pos + 4], u32(data, pos + 4)
        if fourcc[2:] == b"wb" and fourcc not in AUDIO_IDS:
            fourcc = b"01wb"  # ffmpeg numbers a lone audio stream 0; our ids are fixed
        elif fourcc[2:] == b"dc" and fourcc not in VIDEO_IDS:
            fourcc = b"00dc"
        if fourcc == b"LIST":  # "rec " groups: flatten them
            chunks.extend(read_movi(data, pos + 12, pos + 8 + size))
        elif fourcc in VIDEO_IDS or fourcc in AUDIO_IDS:
            chunks.append((fourcc, bytes(data[pos + 8:pos + 8 + size])))
        elif fourcc[:2] == b"ix" or fourcc == b"JUNK":
            pass
        else:
            raise FixtureError(f"unexpected chunk {fourcc!r} in the 'movi' list")
        pos += 8 + size + (size & 1)
    return chunks


def zdat_record(movi_offset=0, first_video_frame=0, first_audio_frame=0):
    return {"movi_offset": movi_offset, "unused_offset": 0, "unused_value1": 0,
            "unused_value2": 0, "first_video_frame": first_video_frame,
            "first_audio_frame": first_audio_frame}


# --------------------------------------------------------------------------
# Metadata text


def metadata_text(pairs):
    """The text form: "kqm_version:" line first, then key:value lines; a
    value with line breaks becomes one line per piece under the same key."""
    values = dict(pairs)
    version = values.get("kqm_version", "")
    if version == "0":
        return values.get("url", "").encode("utf-8")
    lines = ["kqm_version:" + version]
    for key, value in pairs:
        if key == "kqm_version":
            continue
        for piece in value.split("\n"):
            lines.append(f"{key}:{piece}")
    return ("\n".join(lines) + "\n").encode("utf-8")


def parse_metadata(raw):
    """Reads the text form into ordered pairs (consecutive lines of one key
    join with "\\n"); good enough for what this tool writes and reports."""
    text = raw.decode("utf-8", errors="replace")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    i = 0
    while i < len(lines) and lines[i].startswith("#"):
        i += 1
    first = lines[i] if i < len(lines) else ""
    m = re.match(r"^([a-zA-Z_]+):(.*)$", first)
    if not first.startswith("kqm_version:") or not m or not m.group(2):
        return [("kqm_version", "0"), ("url", first)]
    pairs = [("kqm_version", m.group(2))]
    previous = None
    for line in lines[i + 1:]:
        if not line or line.startswith("#"):
            continue
        m = re.match(r"^([a-zA-Z_]+):(.*)$", line)
        if not m:
            continue
        key, value = m.group(1), m.group(2)
        if key == previous:
            pairs[-1] = (key, pairs[-1][1] + "\n" + value)
            continue
        pairs = [p for p in pairs if p[0] != key] + [(key, value)]
        previous = key
    return pairs


# --------------------------------------------------------------------------
# Writing


def write_movie(movie, path, *, index=True, zorv=True, metadata=True, keep=None):
    """Writes the movie in our layout.

    keep: None for a complete file, else a set of chunk numbers (file order)
    that have arrived; every other chunk's bytes are zero and its index
    entry is a placeholder, as in a file whose download is under way.
    """
    movie.conform()
    avih = bytearray(movie.avih)
    flags = u32(avih, 12)
    flags = flags | AVIF_HASINDEX if index else flags & ~AVIF_HASINDEX
    struct.pack_into("<I", avih, 12, flags)

    hdrl_body = chunk_bytes(b"avih", bytes(avih))
    for s in movie.streams:
        body = chunk_bytes(b"strh", bytes(s.strh)) + chunk_bytes(b"strf", s.strf)
        for fourcc, data in s.others:
            body += chunk_bytes(fourcc, data)
        hdrl_body += list_bytes(b"strl", body)

    head = b""
    if zorv:
        z = movie.zdat or zdat_record()
        zdat = struct.pack("<QQIIII", z["movi_offset"], z["unused_offset"], z["unused_value1"],
                           z["unused_value2"], z["first_video_frame"], z["first_audio_frame"])
        head += list_bytes(b"zorv", chunk_bytes(b"ZDAT", zdat))
    head += list_bytes(b"hdrl", hdrl_body)
    for extra in movie.extras:
        head += extra

    # "movi" body and the index entries, offsets counted from the list type.
    movi_parts = []
    video_entries, audio_entries = [], []
    offset = 4
    for n, (fourcc, data) in enumerate(movie.chunks):
        raw = chunk_bytes(fourcc, data)
        arrived = keep is None or n in keep
        movi_parts.append(raw if arrived else bytes(len(raw)))
        is_video = fourcc in VIDEO_IDS
        if arrived:
            if movie.keep_ffmpeg_keys and is_video:
                key = len(video_entries) in movie.ffmpeg_keys
            else:
                key = is_key_chunk(fourcc, data)
            entry = (fourcc, KEY_FRAME_FLAG if key else 0, offset, len(data))
        else:
            entry = (b"00dc" if is_video else b"01wb", NOT_DOWNLOADED_FLAG, 0, 0)
        (video_entries if is_video else audio_entries).append(entry)
        offset += len(raw)
    movi_body = b"".join(movi_parts)

    tail = b""
    if index:
        entries = b"".join(struct.pack("<4sIII", *e) for e in video_entries + audio_entries)
        tail += chunk_bytes(b"idx1", entries)
    if metadata:
        pairs = movie.metadata if movie.metadata is not None else DEFAULT_METADATA
        tail += chunk_bytes(b"ZMET", metadata_text(pairs))

    riff_size = 4 + len(head) + 12 + len(movi_body) + len(tail)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", riff_size) + b"AVI ")
        f.write(head)
        f.write(b"LIST" + struct.pack("<I", len(movi_body) + 4) + b"movi")
        f.write(movi_body)
        f.write(tail)


# --------------------------------------------------------------------------
# Time ranges


def select_range(movie, begin_ms, len_ms):
    """Chunk numbers [first, end) in file order that a time-range request
    for begin_ms and len_ms returns: from the last key frame at or before
    begin_ms (the last audio chunk starting at or before it, without video)
    up to the last chunk of either stream that starts before begin + len."""
    video, audio = movie.video_chunk_numbers()
    if not video and not audio:
        raise FixtureError("the movie has no media chunks")
    end_ms = begin_ms + len_ms
    if video:
        if begin_ms > movie.video_time_ms(len(video) - 1):
            raise FixtureError(f"begin {begin_ms} ms lies beyond the last video frame")
        first = video[0]
        for k, n in enumerate(video):
            if movie.video_time_ms(k) > begin_ms:
                break
            if is_key_chunk(*movie.chunks[n]):
                first = n
        # The audio chunks written right before the key frame that still
        # sound at its time belong to the range too (at the movie's start:
        # every chunk before the first frame).
        key_ms = movie.video_time_ms(video.index(first))
        while first > 0 and movie.chunks[first - 1][0] in AUDIO_IDS:
            j = audio.index(first - 1)
            if movie.audio_time_ms(j + 1) <= key_ms:
                break
            first -= 1
    else:
        if begin_ms >= movie.audio_time_ms(len(audio)):
            raise FixtureError(f"begin {begin_ms} ms lies beyond the last audio chunk")
        first = audio[0]
        for j, n in enumerate(audio):
            if movie.audio_time_ms(j) > begin_ms:
                break
            first = n
    last = first
    for k, n in enumerate(video):
        if movie.video_time_ms(k) < end_ms:
            last = max(last, n)
    for j, n in enumerate(audio):
        if movie.audio_time_ms(j) < end_ms:
            last = max(last, n)
    return first, last + 1


def parse_ranges(text):
    ranges = []
    for part in text.split(","):
        m = re.fullmatch(r"\s*(\d+)\s*-\s*(\d+)\s*", part)
        if not m or int(m.group(2)) <= int(m.group(1)):
            raise argparse.ArgumentTypeError(f"bad range '{part}': expected MS-MS with begin < end")
        ranges.append((int(m.group(1)), int(m.group(2))))
    return ranges


# --------------------------------------------------------------------------
# ffmpeg


FRAME_CODE_COLUMNS = 6
FRAME_CODE_ROWS = 3


def video_source(pattern, width, height, fps, seconds):
    """The lavfi source of the video stream.

    "framecode" shows each frame's number n (counted from 0) twice: as a
    binary code in the top three quarters, FRAME_CODE_ROWS rows of
    FRAME_CODE_COLUMNS blocks, block i of row r white when bit (6 r + i) of n
    is set (least significant bit top left), which survives scaling down to
    a few pixels per block; and as digits in the bottom quarter, for people
    looking at a picture.
    """
    base = f"size={width}x{height}:rate={fps}:duration={seconds}"
    if pattern != "framecode":
        return f"{pattern}={base}"
    c, r = FRAME_CODE_COLUMNS, FRAME_CODE_ROWS
    bit = f"floor(X*{c}/W)+{c}*floor(Y*{r + 1}/H)"
    lum = f"if(lt(Y\\,H*{r}/{r + 1})\\,30+190*mod(floor(N/pow(2\\,{bit}))\\,2)\\,16)"
    return (f"color=c=black:{base},geq=lum='{lum}':cb=128:cr=128,"
            f"drawtext=text='%{{frame_num}}':fontcolor=white:fontsize=h/6:"
            f"x=(w-tw)/2:y=h*7/8-th/2")


def run_ffmpeg(args, out):
    if shutil.which("ffmpeg") is None:
        raise FixtureError("the ffmpeg tool is not installed")
    if args.no_audio and args.no_video:
        raise FixtureError("--no-audio and --no-video leave nothing to make")
    seconds = args.seconds
    width, height = args.size
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    if not args.no_video:
        cmd += ["-f", "lavfi", "-i", video_source(args.pattern, width, height, args.fps, seconds)]
    if not args.no_audio:
        cmd += ["-f", "lavfi", "-i",
                f"sine=frequency={args.tone}:sample_rate={args.audio_rate}:duration={seconds}"]
    if not args.no_video:
        encoder, tag = VIDEO_CODECS[args.video_codec]
        # One encoder thread: with more, the encoders cut pictures into one
        # slice a thread, so the bytes would depend on the core count.
        cmd += ["-map", "0:v", "-c:v", encoder, "-threads", "1", "-vtag", tag, "-g", str(args.gop),
                "-force_key_frames", f"expr:eq(mod(n,{args.gop}),0)"]
        if encoder == "mpeg4":
            cmd += ["-bf", str(args.bframes)]
            if args.bframes:
                # Closed groups: no B-frame refers across a key frame, so a
                # key frame's chunk never holds a B-frame of the group before.
                cmd += ["-flags", "+cgop", "-sc_threshold", "1000000000"]
        if encoder == "libx264":
            cmd += ["-pix_fmt", "yuv420p"]
        if args.qscale:
            cmd += ["-q:v", str(args.qscale)]
    if not args.no_audio:
        cmd += ["-map", "0:a" if args.no_video else "1:a", "-ar", str(args.audio_rate),
                "-ac", str(args.channels)]
        cmd += ["-c:a", "pcm_s16le"] if args.audio_codec == "pcm" else ["-c:a", "libmp3lame"]
    # Without this ffmpeg shifts the video by the MP3 encoder delay and
    # writes an empty "00dc" chunk for the frame slot it skips.
    cmd += ["-avoid_negative_ts", "disabled", "-f", "avi", out]
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise FixtureError("ffmpeg failed: " + result.stderr.strip())


def metadata_from_args(args):
    pairs = list(DEFAULT_METADATA)
    for item in args.meta or []:
        key, value = item
        pairs = [p for p in pairs if p[0] != key] + [(key, value)]
    return pairs


# --------------------------------------------------------------------------
# Commands


def cmd_make(args):
    with tempfile.TemporaryDirectory(prefix="fixture_maker.") as tmp:
        plain = os.path.join(tmp, "plain.avi")
        run_ffmpeg(args, plain)
        movie = read_movie(plain)
    if args.packed:
        if args.video_codec not in ("mpeg4", "xvid") or args.bframes == 0:
            raise FixtureError("--packed needs MPEG-4 video (mpeg4, xvid) with --bframes")
        pack_bframes(movie)
    # Our key-frame rule looks for MPEG-4 start codes; other codecs keep
    # the key frames that ffmpeg marked.
    movie.keep_ffmpeg_keys = args.video_codec not in ("mpeg4", "xvid")
    movie.zdat = zdat_record()
    movie.metadata = metadata_from_args(args)
    write_movie(movie, args.out, zorv=not args.no_zorv, metadata=not args.no_metadata_chunk)


def cmd_plain_avi(args):
    run_ffmpeg(args, args.out)


def cmd_strip_index(args):
    movie = read_movie(args.input)
    # The metadata chunk can only follow an index, so it goes too.
    write_movie(movie, args.out, index=False, zorv=movie.zdat is not None, metadata=False)


def cmd_partial(args):
    movie = read_movie(args.input)
    keep = set()
    for begin, end in args.keep:
        first, last = select_range(movie, begin, end - begin)
        keep.update(range(first, last))
    write_movie(movie, args.out, zorv=movie.zdat is not None,
                metadata=movie.metadata is not None, keep=keep)


def cmd_truncate(args):
    with open(args.input, "rb") as f:
        data = f.read(args.bytes)
    with open(args.out, "wb") as f:
        f.write(data)


def cmd_slice(args):
    movie = read_movie(args.input)
    first, end = select_range(movie, args.begin_ms, args.len_ms)
    video, audio = movie.video_chunk_numbers()
    byte_offset = sum(8 + len(d) + (len(d) & 1) for _, d in movie.chunks[:first])
    base = movie.zdat or zdat_record()
    first_video = sum(1 for n in video if n < first)
    first_audio = sum(1 for n in audio if n < first)
    out = Movie()
    out.avih = bytearray(movie.avih)
    out.streams = [Stream(s.strh, s.strf, s.others) for s in movie.streams]
    out.extras = list(movie.extras)
    out.chunks = movie.chunks[first:end]
    # movi_offset: where this body's first media byte lies within the "movi"
    # data of the whole movie (of which the input holds a part from its own
    # movi_offset on); only the low 32 bits are meaningful to the player.
    out.zdat = zdat_record(movi_offset=(base["movi_offset"] + byte_offset) & 0xFFFFFFFFFFFFFFFF,
                           first_video_frame=base["first_video_frame"] + first_video,
                           first_audio_frame=base["first_audio_frame"] + first_audio)
    write_movie(out, args.out, metadata=False)


def cmd_info(args):
    json.dump(describe(args.input), sys.stdout, indent=1)
    sys.stdout.write("\n")


def describe(path):
    """What a file holds, walking its chunks as they lie (also a partly
    downloaded or truncated file)."""
    with open(path, "rb") as f:
        data = f.read()
    info = {"file_size": len(data)}
    if len(data) < 12 or data[0:4] != b"RIFF":
        info["error"] = "not a RIFF file"
        return info
    info["riff_size"] = u32(data, 4)
    info["form"] = data[8:12].decode("latin-1")
    info["top_level"] = []
    info["zorv"] = info["hdrl"] = info["movi"] = info["index"] = info["metadata"] = None
    streams = []
    pos = 12
    while pos + 8 <= len(data):
        fourcc, size = data[pos:pos + 4], u32(data, pos + 4)
        list_type = data[pos + 8:pos + 12] if fourcc == b"LIST" else b""
        body_end = pos + 8 + size
        item = {"id": fourcc.decode("latin-1"), "position": pos, "size": size}
        if list_type:
            item["type"] = list_type.decode("latin-1")
        if body_end > len(data):
            item["truncated"] = True
        info["top_level"].append(item)
        if list_type == b"zorv":
            zdat = read_zorv(data, pos + 12, min(body_end, len(data)))
            info["zorv"] = {"position": pos, "size": size, "zdat": zdat}
        elif list_type == b"hdrl" and body_end <= len(data):
            movie = Movie()
            try:
                read_hdrl(movie, data, pos + 12, body_end)
            except FixtureError as e:
                info["hdrl_error"] = str(e)
            sub_ids = []
            p = pos + 12
            while p + 8 <= body_end:
                sub, sub_size = data[p:p + 4], u32(data, p + 4)
                sub_ids.append(sub.decode("latin-1") + ("/" + data[p + 8:p + 12].decode("latin-1")
                                                         if sub == b"LIST" else ""))
                p += 8 + sub_size + (sub_size & 1)
            avih = movie.avih
            info["hdrl"] = {"position": pos, "size": size, "children": sub_ids}
            info["avih"] = {"usec_per_frame": u32(avih, 0), "flags": u32(avih, 12),
                            "has_index": bool(u32(avih, 12) & AVIF_HASINDEX),
                            "total_frames": u32(avih, 16), "streams": u32(avih, 24),
                            "width": u32(avih, 32), "height": u32(avih, 36)}
            streams = movie.streams
            info["streams"] = [describe_stream(s) for s in streams]
        elif list_type == b"movi":
            info["movi"] = describe_movi(data, pos, size)
        elif fourcc == b"idx1":
            info["index"] = describe_index(data, pos, size)
        elif fourcc == b"ZMET":
            raw = data[pos + 8:min(body_end, len(data))]
            info["metadata"] = {"position": pos, "size": size, "text": raw.decode("utf-8", "replace"),
                                "values": dict(parse_metadata(raw))}
        pos = body_end + (size & 1)
    summarise(info, streams)
    return info


def describe_stream(s):
    out = {"type": s.kind.decode("latin-1"), "handler": s.field(4),
           "handler_fourcc": fourcc_text(s.field(4)), "scale": s.field(20), "rate": s.field(24),
           "length": s.field(32), "strf_size": len(s.strf)}
    if s.kind == b"vids" and len(s.strf) >= 40:
        width, height = struct.unpack_from("<ii", s.strf, 4)
        out.update({"width": width, "height": height,
                    "compression": fourcc_text(u32(s.strf, 16))})
    elif s.kind == b"auds" and len(s.strf) >= 18:
        tag, channels, rate, avg, align, bits, extra = struct.unpack_from("<HHIIHHH", s.strf, 0)
        out.update({"format_tag": tag, "channels": channels, "sample_rate": rate,
                    "block_align": align, "bits_per_sample": bits, "extra_size": extra})
    return out


def describe_movi(data, pos, size):
    counts = {}
    key_frames = []
    video_number = 0
    p, end = pos + 12, min(pos + 8 + size, len(data))
    stopped = None
    while p + 8 <= end:
        fourcc, chunk_size = data[p:p + 4], u32(data, p + 4)
        if fourcc not in VIDEO_IDS and fourcc not in AUDIO_IDS:
            stopped = p
            break
        if p + 8 + chunk_size > end:
            stopped = p
            break
        name = fourcc.decode("latin-1")
        counts[name] = counts.get(name, 0) + 1
        if fourcc in VIDEO_IDS:
            if is_key_chunk(fourcc, data[p + 8:p + 8 + chunk_size]):
                key_frames.append(video_number)
            video_number += 1
        p += 8 + chunk_size + (chunk_size & 1)
    return {"position": pos, "size": size, "end": pos + 8 + size, "first_media_position": pos + 12,
            # index offsets count from here (the list type "movi")
            "index_base": pos + 8,
            "chunk_counts": counts, "key_frames": key_frames,
            # where walking the chunks stopped before the list's end (data
            # not downloaded yet, or a cut file); null when it reached the end
            "walk_stopped_at": stopped}


def describe_index(data, pos, size):
    video, audio = [], []
    p, end = pos + 8, min(pos + 8 + size, len(data))
    while p + 16 <= end:
        fourcc, flags, offset, chunk_size = struct.unpack_from("<4sIII", data, p)
        entry = [fourcc.decode("latin-1"), flags, offset, chunk_size]
        (video if fourcc in VIDEO_IDS else audio).append(entry)
        p += 16

    def segments(entries):
        out, start = [], None
        for n, e in enumerate(entries):
            if not e[1] & NOT_DOWNLOADED_FLAG and start is None:
                start = n
            elif e[1] & NOT_DOWNLOADED_FLAG and start is not None:
                out.append([start, n])
                start = None
        if start is not None:
            out.append([start, len(entries)])
        return out

    return {"position": pos, "size": size, "video": video, "audio": audio,
            "video_placeholders": sum(1 for e in video if e[1] & NOT_DOWNLOADED_FLAG),
            "audio_placeholders": sum(1 for e in audio if e[1] & NOT_DOWNLOADED_FLAG),
            "video_segments": segments(video), "audio_segments": segments(audio)}


def summarise(info, streams):
    """Frame counts, rates and the times our player derives from them."""
    video = next((s for s in streams if s.kind == b"vids"), None)
    audio = next((s for s in streams if s.kind == b"auds"), None)
    index = info.get("index")
    counts = (info.get("movi") or {}).get("chunk_counts", {})
    if video:
        frames = len(index["video"]) if index else sum(counts.get(i.decode(), 0) for i in VIDEO_IDS)
        scale, rate = video.field(20), video.field(24)
        info["video"] = {"frames": frames, "scale": scale, "rate": rate,
                         "fps": rate / scale if scale else None, "codec": fourcc_text(video.field(4)),
                         "duration_ms": (frames * scale * 1000 // rate) if rate else None}
    else:
        info["video"] = None
    if audio:
        chunks = len(index["audio"]) if index else sum(counts.get(i.decode(), 0) for i in AUDIO_IDS)
        d = describe_stream(audio)
        spf = 0
        if d.get("format_tag") == MP3_FORMAT_TAG:
            spf = 576 if d["sample_rate"] < 32000 else 1152
        info["audio"] = {"chunks": chunks, "handler": audio.field(4), "sample_rate": d.get("sample_rate"),
                         "channels": d.get("channels"), "samples_per_chunk": spf,
                         "duration_ms": chunks * spf * 1000 // d["sample_rate"] if d.get("sample_rate") else None}
    else:
        info["audio"] = None
    lengths = [x["duration_ms"] for x in (info["video"], info["audio"]) if x and x["duration_ms"] is not None]
    info["movie_length_ms"] = min(lengths) if lengths else None
    zdat = (info.get("zorv") or {}).get("zdat")
    if zdat and video and video.field(24):
        info["start_time_ms"] = zdat["first_video_frame"] * video.field(20) * 1000 // video.field(24)
    else:
        info["start_time_ms"] = 0


# --------------------------------------------------------------------------
# Command line


def size_arg(text):
    m = re.fullmatch(r"(\d+)x(\d+)", text)
    if not m or int(m.group(1)) < 16 or int(m.group(2)) < 16 or int(m.group(1)) % 2 or int(m.group(2)) % 2:
        raise argparse.ArgumentTypeError(f"bad size '{text}': expected WxH, even, at least 16x16")
    return int(m.group(1)), int(m.group(2))


def fps_arg(text):
    if not re.fullmatch(r"[1-9]\d*(/[1-9]\d*)?", text):
        raise argparse.ArgumentTypeError(f"bad frame rate '{text}': expected N or N/D")
    return text


def positive_float(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a positive number, not '{text}'")
    return value


def positive_int(text):
    if not re.fullmatch(r"[1-9]\d*", text):
        raise argparse.ArgumentTypeError(f"expected a positive integer, not '{text}'")
    return int(text)


def non_negative_int(text):
    if not re.fullmatch(r"\d+", text):
        raise argparse.ArgumentTypeError(f"expected a non-negative integer, not '{text}'")
    return int(text)


def meta_arg(text):
    key, sep, value = text.partition("=")
    if not sep or not META_KEY.match(key):
        raise argparse.ArgumentTypeError(f"bad metadata '{text}': expected key=value, key of letters and '_'")
    return key, value


def channels_arg(text):
    if text not in ("1", "2"):
        raise argparse.ArgumentTypeError("channels must be 1 or 2 (MP3)")
    return int(text)


def add_media_options(p):
    p.add_argument("--seconds", type=positive_float, default=4.0, help="length in seconds (4)")
    p.add_argument("--size", type=size_arg, default=(320, 240), help="WxH (320x240)")
    p.add_argument("--fps", type=fps_arg, default="25", help="frames per second, N or N/D (25)")
    p.add_argument("--audio-rate", type=positive_int, default=44100, help="audio sample rate in Hz (44100)")
    p.add_argument("--channels", type=channels_arg, default=2, help="1 or 2 (2)")
    p.add_argument("--no-audio", action="store_true", help="video stream only")
    p.add_argument("--no-video", action="store_true", help="audio stream only (its chunks are \"01wb\" as our player expects; ffmpeg's tools find no packets then)")
    p.add_argument("--tone", type=positive_float, default=440.0, help="sine tone in Hz (440)")
    p.add_argument("--pattern", choices=("testsrc2", "smptebars", "framecode"), default="testsrc2",
                   help="the picture; framecode: each frame's number as blocks and digits")
    p.add_argument("--video-codec", choices=sorted(VIDEO_CODECS), default="mpeg4",
                   help="mpeg4 (tagged divx), xvid (MPEG-4 tagged XVID), msmpeg4v3, msmpeg4v2, mjpeg, h264")
    p.add_argument("--bframes", type=non_negative_int, default=0,
                   help="MPEG-4: up to N B-frames in a row, in decoding order (0)")
    p.add_argument("--audio-codec", choices=("mp3", "pcm"), default="mp3",
                   help="pcm: 16-bit PCM with the 16-byte format record ffmpeg writes")
    p.add_argument("--gop", type=positive_int, default=25, help="a key frame every N frames (25)")
    p.add_argument("--qscale", type=positive_int, default=None,
                   help="video quality 1 (best) to 31; default: ffmpeg's bit rate")
    p.add_argument("--meta", type=meta_arg, action="extend", nargs="+", metavar="KEY=VALUE",
                   help="metadata values (title defaults to 'Test movie')")


def build_parser():
    parser = argparse.ArgumentParser(prog="fixture_maker.py", description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("make", help="a movie in our layout")
    p.add_argument("out")
    add_media_options(p)
    p.add_argument("--no-metadata-chunk", action="store_true", help="no ZMET chunk")
    p.add_argument("--no-zorv", action="store_true", help="no zorv list")
    p.add_argument("--packed", action="store_true", help="B-frames packed as DivX and Xvid store them")
    p.set_defaults(func=cmd_make)

    p = sub.add_parser("plain-avi", help="the ffmpeg tool's own AVI file, untouched")
    p.add_argument("out")
    add_media_options(p)
    p.set_defaults(func=cmd_plain_avi)

    p = sub.add_parser("strip-index", help="without idx1 (and ZMET), AVIF_HASINDEX off")
    p.add_argument("input")
    p.add_argument("out")
    p.set_defaults(func=cmd_strip_index)

    p = sub.add_parser("partial", help="a partly downloaded file: only the kept ranges arrived")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--keep", type=parse_ranges, required=True, metavar="MS-MS[,MS-MS...]")
    p.set_defaults(func=cmd_partial)

    p = sub.add_parser("truncate", help="the first N bytes")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--bytes", type=non_negative_int, required=True)
    p.set_defaults(func=cmd_truncate)

    p = sub.add_parser("slice", help="the body a time-range request returns")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--begin-ms", type=non_negative_int, required=True)
    p.add_argument("--len-ms", type=positive_int, required=True)
    p.set_defaults(func=cmd_slice)

    p = sub.add_parser("info", help="what a file holds, as JSON")
    p.add_argument("input")
    p.set_defaults(func=cmd_info)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        args.func(args)
    except FixtureError as e:
        print(f"fixture_maker: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"fixture_maker: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
