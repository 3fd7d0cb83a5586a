#!/usr/bin/env python3
"""Checks the movie fixture maker against the ffprobe tool and against the
bytes it writes, read here by a walker of our own."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

SOURCE_DIR = os.environ.get("ZORVAN_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
MAKER = os.path.join(SOURCE_DIR, "tools", "fixture_maker.py")
NOT_DOWNLOADED = 0x10000000


def run_maker(*args, check=True):
    result = subprocess.run([sys.executable, MAKER, *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"fixture_maker {' '.join(args)} failed: {result.stderr}")
    return result


def info(path):
    return json.loads(run_maker("info", path).stdout)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    streams = json.loads(out)["streams"]
    return {s["codec_type"]: s for s in streams}


def ffprobe_key_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "packet=flags", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return [n for n, line in enumerate(out.split()) if line.startswith("K")]


class Chunk:
    def __init__(self, data, pos):
        self.pos = pos
        self.data = data[pos + 8:pos + 8 + struct.unpack_from("<I", data, pos + 4)[0]]
        self.id = data[pos:pos + 4]
        self.size = struct.unpack_from("<I", data, pos + 4)[0]
        self.list_type = data[pos + 8:pos + 12] if self.id in (b"RIFF", b"LIST") else None
        self.end = pos + 8 + self.size

    def children(self, data, pad=True):
        out, p = [], self.pos + 12
        while p + 8 <= self.end:
            c = Chunk(data, p)
            out.append(c)
            p = c.end + (c.size & 1 if pad else 0)
        return out


class Layout:
    """The top-level chunks of a movie file and its media chunks."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        self.riff = Chunk(data, 0)
        self.top, p = [], 12
        while p + 8 <= len(data):
            c = Chunk(data, p)
            self.top.append(c)
            p = c.end + (c.size & 1)
        self.names = [c.list_type.decode() if c.list_type else c.id.decode() for c in self.top]
        self.movi = self.find(b"movi")
        self.hdrl = self.find(b"hdrl")

    def find(self, name):
        return next((c for c in self.top if c.list_type == name or c.id == name), None)

    def media(self):
        return [c for c in self.movi.children(self.data) if c.id != b"\0\0\0\0"]

    def strh(self, kind):
        for strl in self.hdrl.children(self.data, pad=False):
            if strl.list_type == b"strl":
                strh = strl.children(self.data)[0]
                if self.data[strh.pos + 8:strh.pos + 12] == kind:
                    return struct.unpack_from("<4sIIHHIIIIIIIII", self.data, strh.pos + 8)
        return None

    def avih_flags(self):
        avih = self.hdrl.children(self.data)[0]
        return struct.unpack_from("<I", self.data, avih.pos + 8 + 12)[0]

    def index(self):
        idx = self.find(b"idx1")
        return [struct.unpack_from("<4sIII", self.data, idx.pos + 8 + 16 * k) for k in range(idx.size // 16)]

    def zdat(self):
        zorv = self.find(b"zorv")
        zdat = zorv.children(self.data)[0]
        assert zdat.id == b"ZDAT" and zdat.size == 32
        return struct.unpack_from("<QQIIII", self.data, zdat.pos + 8)


class ScratchTest(unittest.TestCase):
    """A test case with a scratch folder of its own for each test."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)


class MakeTest(ScratchTest):
    def test_make_is_readable_and_in_our_layout(self):
        cases = [
            ([], 4, Fraction(25), 44100, 2),
            (["--no-audio", "--fps", "30", "--size", "160x120", "--gop", "10", "--seconds", "2"],
             2, Fraction(30), None, None),
            (["--audio-rate", "22050", "--channels", "1", "--pattern", "smptebars", "--fps", "30000/1001",
              "--seconds", "2"], 2, Fraction(30000, 1001), 22050, 1),
            (["--no-zorv", "--no-metadata-chunk", "--seconds", "1"], 1, Fraction(25), 44100, 2),
        ]
        for n, (options, seconds, fps, rate, channels) in enumerate(cases):
            with self.subTest(options=options):
                out = self.path(f"m{n}.kqn")
                run_maker("make", out, *options)
                probe = ffprobe(out)
                layout = Layout(out)
                video = probe["video"]
                self.assertEqual((video["codec_name"], video["codec_tag_string"]), ("mpeg4", "divx"))
                self.assertEqual(Fraction(video["r_frame_rate"]), fps)
                frames = int(video["nb_read_packets"])
                self.assertEqual(frames, round(seconds * fps))
                size = next((o for o in options if "x" in o), "320x240")
                self.assertEqual(f"{video['width']}x{video['height']}", size)

                # Header list: the main header and the stream lists only.
                names = [c.list_type or c.id for c in layout.hdrl.children(layout.data)]
                self.assertEqual(names, [b"avih"] + [b"strl"] * len(probe))
                expected_top = (["zorv"] if "--no-zorv" not in options else []) + ["hdrl"]
                self.assertEqual(layout.names[:len(expected_top)], expected_top)
                self.assertEqual(layout.names[-2:] if "--no-metadata-chunk" in options else layout.names[-3:],
                                 ["movi", "idx1"] + ([] if "--no-metadata-chunk" in options else ["ZMET"]))
                self.assertEqual(layout.riff.size, len(layout.data) - 8)
                self.assertTrue(layout.avih_flags() & 0x10)
                vstrh = layout.strh(b"vids")
                self.assertEqual(struct.pack("<I", vstrh[1]), b"divx")
                self.assertEqual(Fraction(vstrh[7], vstrh[6]), fps)
                self.assertEqual(vstrh[9], frames)

                if rate:
                    audio = probe["audio"]
                    self.assertEqual(audio["codec_name"], "mp3")
                    self.assertEqual((int(audio["sample_rate"]), audio["channels"]), (rate, channels))
                    astrh = layout.strh(b"auds")
                    self.assertEqual(astrh[1], 0x55)
                    self.assertEqual(astrh[9], int(audio["nb_read_packets"]))
                    spf = 1152 if rate >= 32000 else 576
                    self.assertGreaterEqual(astrh[9] * spf, seconds * rate)
                else:
                    self.assertNotIn("audio", probe)

                # Index: right after "movi", video entries first, each
                # pointing at its chunk; key flags where ffprobe sees them.
                idx1 = layout.find(b"idx1")
                self.assertEqual(idx1.pos, layout.movi.end)
                media = layout.media()
                video_chunks = [c for c in media if c.id == b"00dc"]
                audio_chunks = [c for c in media if c.id == b"01wb"]
                entries = layout.index()
                self.assertEqual(len(entries), len(video_chunks) + len(audio_chunks))
                for entry, chunk in zip(entries, video_chunks + audio_chunks):
                    self.assertEqual((entry[0], entry[2], entry[3]), (chunk.id, chunk.pos - layout.movi.pos - 8,
                                                                      chunk.size))
                keys = [k for k, e in enumerate(entries[:frames]) if e[1] & 0x10]
                self.assertEqual(keys, ffprobe_key_frames(out))
                self.assertTrue(all(e[1] == 0x10 for e in entries[frames:]))

                if "--no-zorv" not in options:
                    self.assertEqual(layout.zdat(), (0, 0, 0, 0, 0, 0))
                report = info(out)
                self.assertEqual(report["video"]["frames"], frames)
                self.assertEqual(report["movi"]["position"], layout.movi.pos)

    def test_metadata_chunk_text_and_padding(self):
        out = self.path("meta.kqn")
        run_maker("make", out, "--seconds", "1", "--no-audio",
                  "--meta", "title=A: b", "docid=7", "--meta", "description=one\n\ntwo", "url=http://h:80/x")
        layout = Layout(out)
        zmet = layout.find(b"ZMET")
        text = layout.data[zmet.pos + 8:zmet.end].decode()
        self.assertEqual(text.split("\n")[0], "kqm_version:1")
        lines = text.split("\n")[1:]
        for line in ("title:A: b", "docid:7", "url:http://h:80/x"):
            self.assertIn(line, lines)
        i = lines.index("description:one")
        self.assertEqual(lines[i:i + 3], ["description:one", "description:", "description:two"])
        self.assertEqual(len(layout.data), zmet.end + (zmet.size & 1))

        bad = run_maker("make", self.path("x.kqn"), "--meta", "ti tle=x", check=False)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("key=value", bad.stderr)

    def test_audio_only_movie_keeps_our_chunk_ids(self):
        out = self.path("audio.kqn")
        run_maker("make", out, "--no-video", "--seconds", "1")
        layout = Layout(out)
        self.assertIsNone(layout.strh(b"vids"))
        self.assertEqual(layout.strh(b"auds")[1], 0x55)
        media = layout.media()
        self.assertEqual({c.id for c in media}, {b"01wb"})
        self.assertEqual(layout.strh(b"auds")[9], len(media))
        self.assertEqual([e[0] for e in layout.index()], [b"01wb"] * len(media))
        self.assertGreaterEqual(len(media) * 1152, 44100)

        both = run_maker("make", out, "--no-video", "--no-audio", check=False)
        self.assertEqual(both.returncode, 1)
        self.assertIn("nothing to make", both.stderr)

    def test_plain_avi_is_the_tool_output(self):
        out = self.path("plain.avi")
        run_maker("plain-avi", out, "--seconds", "1")
        layout = Layout(out)
        self.assertIsNone(layout.find(b"zorv"))
        self.assertIsNone(layout.find(b"ZMET"))
        self.assertIn(b"JUNK", [c.id for c in layout.hdrl.children(layout.data)])
        self.assertNotEqual(layout.strh(b"auds")[1], 0x55)
        self.assertEqual(int(ffprobe(out)["video"]["nb_read_packets"]), 25)

    def test_same_bytes_on_any_number_of_cores(self):
        # Tests bound sizes and compare bytes of fixtures: a movie made on one
        # core must be the one made on all of them.
        cores = sorted(os.sched_getaffinity(0))
        if len(cores) < 2:
            self.skipTest("needs two cores")
        options = ["--seconds", "2", "--size", "480x360", "--qscale", "1"]
        made = []
        for allowed in ({cores[0]}, set(cores)):
            out = self.path(f"on{len(allowed)}.kqn")
            subprocess.run([sys.executable, MAKER, "make", out, *options], check=True,
                           preexec_fn=lambda allowed=allowed: os.sched_setaffinity(0, allowed))
            with open(out, "rb") as f:
                made.append(f.read())
        self.assertEqual(len(made[0]), len(made[1]))
        self.assertTrue(made[0] == made[1], "the movies differ")


    def test_frame_code_names_each_frame(self):
        # Every frame carries its number as blocks of the top three quarters;
        # read back from the tool's decode at a quarter of the size.
        out = self.path("code.kqn")
        run_maker("make", out, "--pattern", "framecode", "--seconds", "3", "--size", "192x144",
                  "--no-audio")
        w, h = 48, 36
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-vf", f"scale={w}:{h}:flags=neighbor",
                              "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                             capture_output=True, check=True).stdout
        frames = len(raw) // (w * h)
        self.assertEqual(frames, 75)
        for n in range(frames):
            code = 0
            for bit in range(18):
                col, row = bit % 6, bit // 6
                x, y = int((col + 0.5) * w / 6), int((row + 0.5) * h / 4)
                if raw[n * w * h + y * w + x] > 128:
                    code |= 1 << bit
            self.assertEqual(code, n)


def numbers_shown(path, width, height):
    """The frame numbers that the framecode pattern shows, in the order the
    ffmpeg tool presents the pictures."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"], capture_output=True, check=True).stdout
    numbers = []
    for at in range(0, len(raw) - width * height + 1, width * height):
        code = 0
        for bit in range(18):
            x, y = int((bit % 6 + 0.5) * width / 6), int((bit // 6 + 0.5) * height / 4)
            if raw[at + y * width + x] > 128:
                code |= 1 << bit
        numbers.append(code)
    return numbers


class CodecTest(ScratchTest):
    """Other codecs, B-frames (also packed), read through the frame code."""

    def test_codecs_and_their_handlers(self):
        cases = [
            (["--video-codec", "msmpeg4v3"], "msmpeg4v3", "DIV3", "mp3", 0x55),
            (["--video-codec", "msmpeg4v2", "--size", "176x144"], "msmpeg4v2", "MP42", "mp3", 0x55),
            (["--video-codec", "mjpeg", "--audio-codec", "pcm"], "mjpeg", "MJPG", "pcm_s16le", 1),
            (["--video-codec", "h264"], "h264", "H264", "mp3", 0x55),
            (["--video-codec", "xvid", "--bframes", "2"], "mpeg4", "XVID", "mp3", 0x55),
        ]
        for n, (options, codec, tag, sound, handler) in enumerate(cases):
            with self.subTest(options=options):
                out = self.path(f"c{n}.avi")
                run_maker("make", out, "--seconds", "2", "--gop", "10", *options)
                probe = ffprobe(out)
                self.assertEqual((probe["video"]["codec_name"], probe["video"]["codec_tag_string"]), (codec, tag))
                self.assertEqual(probe["audio"]["codec_name"], sound)
                layout = Layout(out)
                self.assertEqual(layout.strh(b"auds")[1], handler)
                # Key frames as ffprobe sees them in the tool's own file, also
                # where our rule (MPEG-4 start codes) could not find them.
                plain = self.path(f"p{n}.avi")
                run_maker("plain-avi", plain, "--seconds", "2", "--gop", "10", *options)
                frames = int(probe["video"]["nb_read_packets"])
                keys = [k for k, e in enumerate(layout.index()[:frames]) if e[1] & 0x10]
                self.assertEqual(keys, ffprobe_key_frames(plain))
                self.assertIn(0, keys)
                if sound == "pcm_s16le":
                    strf = [c for c in Chunk(layout.data, layout.hdrl.children(layout.data)[2].pos)
                            .children(layout.data) if c.id == b"strf"][0]
                    self.assertEqual(strf.size, 16)  # no extra-size field

    def test_packed_bframes_keep_every_picture_in_its_slot(self):
        plain, packed = self.path("plain.avi"), self.path("packed.avi")
        common = ["--seconds", "2", "--size", "160x120", "--pattern", "framecode", "--video-codec", "xvid",
                  "--bframes", "2", "--gop", "12", "--no-audio"]
        run_maker("make", plain, *common)
        run_maker("make", packed, *common, "--packed")
        # Decoding order: references before the B-frames they precede.
        order = [vop_types(c) for c in Layout(plain).media()]
        self.assertEqual(order[:4], [["I"], ["P"], ["B"], ["B"]])
        # Packed: [P3 B1], [B2], [N-VOP], ... and still one chunk per frame.
        chunks = Layout(packed).media()
        self.assertEqual(len(chunks), 50)
        types = [vop_types(c) for c in chunks]
        self.assertEqual(types[:4], [["I"], ["P", "B"], ["B"], ["P"]])
        nvops = [c for c, t in zip(chunks, types) if t == ["P"] and c.size < 10]
        self.assertGreaterEqual(len(nvops), 10)
        first = Layout(packed).data[chunks[0].pos + 8:chunks[0].end]
        self.assertIn(b"\x00\x00\x01\xb2DivX503b1393p", first)
        # The ffmpeg tool shows the same pictures from both, each number once
        # and in order.
        self.assertEqual(numbers_shown(plain, 160, 120), list(range(50)))
        self.assertEqual(numbers_shown(packed, 160, 120), list(range(50)))

    def test_packing_needs_mpeg4_bframes(self):
        for options in (["--packed"], ["--packed", "--video-codec", "msmpeg4v3", "--bframes", "2"]):
            with self.subTest(options=options):
                bad = run_maker("make", self.path("x.avi"), "--seconds", "1", *options, check=False)
                self.assertEqual(bad.returncode, 1)
                self.assertIn("--packed", bad.stderr)


def vop_types(chunk_or_data):
    data = chunk_or_data
    if isinstance(chunk_or_data, Chunk):
        data = chunk_or_data.data
    types, at = [], data.find(b"\x00\x00\x01\xb6")
    while at >= 0 and at + 4 < len(data):
        types.append("IPBS"[data[at + 4] >> 6])
        at = data.find(b"\x00\x00\x01\xb6", at + 4)
    return types


class CutTest(unittest.TestCase):
    """strip-index, partial, slice and truncate on one 4 s movie."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.movie = os.path.join(cls.tmp.name, "movie.kqn")
        run_maker("make", cls.movie, "--meta", "docid=42")
        cls.layout = Layout(cls.movie)
        cls.info = info(cls.movie)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def frame_ms(self, k):
        return k * 1000 // 25

    def chunk_ms(self, j):
        return j * 1152 * 1000 // 44100

    def test_strip_index(self):
        out = self.path("noindex.kqn")
        run_maker("strip-index", self.movie, out)
        layout = Layout(out)
        self.assertEqual(layout.names[-1], "movi")
        self.assertEqual(len(layout.data), layout.movi.end)
        self.assertEqual(layout.riff.size, len(layout.data) - 8)
        self.assertFalse(layout.avih_flags() & 0x10)
        original = self.layout
        self.assertEqual(layout.data[layout.movi.pos:], original.data[original.movi.pos:original.movi.end])
        probe = ffprobe(out)
        self.assertEqual(int(probe["video"]["nb_read_packets"]), self.info["video"]["frames"])
        self.assertEqual(int(probe["audio"]["nb_read_packets"]), self.info["audio"]["chunks"])

    def test_partial_keeps_only_the_ranges(self):
        original = self.layout
        original_index = original.index()
        frames = self.info["video"]["frames"]
        cases = [
            ("0-1000,2500-3000", [(0, 25), (50, 75)]),
            ("1500-1600", [(25, 40)]),
            ("500-700,600-1200", [(0, 30)]),
        ]
        for n, (keep, video_runs) in enumerate(cases):
            with self.subTest(keep=keep):
                out = self.path(f"partial{n}.kqn")
                run_maker("partial", self.movie, out, "--keep", keep)
                layout = Layout(out)
                self.assertEqual(len(layout.data), len(original.data))
                self.assertEqual(layout.names, original.names)
                self.assertTrue(layout.avih_flags() & 0x10)
                self.assertEqual(layout.data[:original.movi.pos + 12], original.data[:original.movi.pos + 12])
                self.assertEqual(layout.data[original.movi.end:original.find(b"idx1").pos + 8],
                                 original.data[original.movi.end:original.find(b"idx1").pos + 8])
                self.assertEqual(layout.data[original.find(b"ZMET").pos:], original.data[original.find(b"ZMET").pos:])

                entries = layout.index()
                self.assertEqual(len(entries), len(original_index))
                kept_video = []
                base = original.movi.pos + 8
                covered = bytearray(original.movi.end - base - 4)
                for k, (entry, real) in enumerate(zip(entries, original_index)):
                    video = k < frames
                    if entry[1] & NOT_DOWNLOADED:
                        self.assertEqual(entry, (b"00dc" if video else b"01wb", NOT_DOWNLOADED, 0, 0))
                        continue
                    self.assertEqual(entry, real)
                    start, end = base + real[2], base + real[2] + 8 + real[3] + (real[3] & 1)
                    self.assertEqual(layout.data[start:end], original.data[start:end])
                    covered[start - base - 4:end - base - 4] = b"\1" * (end - start)
                    if video:
                        kept_video.append(k)
                # Every byte of a chunk that did not arrive is zero.
                movi_data = layout.data[base + 4:original.movi.end]
                self.assertTrue(all(b == 0 for b, c in zip(movi_data, covered) if not c))
                runs = []
                for k in kept_video:
                    if runs and runs[-1][1] == k:
                        runs[-1][1] = k + 1
                    else:
                        runs.append([k, k + 1])
                self.assertEqual([tuple(r) for r in runs], video_runs)
                self.assertEqual(info(out)["index"]["video_placeholders"],
                                 frames - sum(e - b for b, e in video_runs))

    def test_slice_is_a_byte_range_of_the_movie(self):
        original = self.layout
        first_media = original.movi.pos + 12
        key_frames = ffprobe_key_frames(self.movie)
        cases = [(1500, 1000), (0, 2147483647), (3000, 100000), (1000, 1)]
        for begin, length in cases:
            with self.subTest(begin=begin, length=length):
                out = self.path(f"slice{begin}_{length}.avi")
                run_maker("slice", self.movie, out, "--begin-ms", str(begin), "--len-ms", str(length))
                layout = Layout(out)
                movi_offset, _, _, _, first_video, first_audio = layout.zdat()
                body = layout.data[layout.movi.pos + 12:layout.movi.end]
                self.assertEqual(body, original.data[first_media + movi_offset:first_media + movi_offset + len(body)])
                # Starts at the last key frame at or before begin.
                self.assertEqual(first_video, max(k for k in key_frames if self.frame_ms(k) <= begin))
                self.assertEqual(layout.riff.size, len(layout.data) - 8)
                # Its own media chunks are the frames and chunks after the
                # ones that precede the body in the whole movie.
                index = original.index()
                self.assertEqual(sum(1 for e in index if e[0] == b"00dc" and e[2] - 4 < movi_offset), first_video)
                self.assertEqual(sum(1 for e in index if e[0] == b"01wb" and e[2] - 4 < movi_offset), first_audio)
                media = layout.media()
                video_count = sum(1 for c in media if c.id == b"00dc")
                audio_count = sum(1 for c in media if c.id == b"01wb")
                self.assertEqual(int(ffprobe(out)["video"]["nb_read_packets"]), video_count)
                self.assertEqual(layout.strh(b"vids")[9], video_count)
                self.assertEqual(layout.strh(b"auds")[9], audio_count)
                # The body covers [begin, begin + length) of both streams;
                # its audio starts with the chunk that sounds at the key
                # frame's time, or the next one when a video chunk lies
                # between them in the file.
                end = min(begin + length, self.info["movie_length_ms"])
                self.assertGreaterEqual(self.frame_ms(first_video + video_count), end)
                self.assertLess(self.chunk_ms(first_audio), self.chunk_ms(1) + self.frame_ms(first_video))
                self.assertGreaterEqual(self.chunk_ms(first_audio + audio_count), end)
                if length == 2147483647:
                    self.assertEqual(body, original.data[first_media:original.movi.end])

    def test_slice_of_a_slice_counts_from_the_whole_movie(self):
        outer, inner = self.path("outer.avi"), self.path("inner.avi")
        run_maker("slice", self.movie, outer, "--begin-ms", "1000", "--len-ms", "2500")
        run_maker("slice", outer, inner, "--begin-ms", "1000", "--len-ms", "500")
        outer_zdat, inner_zdat = Layout(outer).zdat(), Layout(inner).zdat()
        self.assertEqual((outer_zdat[4], inner_zdat[4]), (25, 50))
        first_media = self.layout.movi.pos + 12
        layout = Layout(inner)
        body = layout.data[layout.movi.pos + 12:layout.movi.end]
        self.assertEqual(body, self.layout.data[first_media + inner_zdat[0]:first_media + inner_zdat[0] + len(body)])
        self.assertEqual(info(inner)["start_time_ms"], 2000)

    def test_truncate_and_errors(self):
        out = self.path("cut.kqn")
        run_maker("truncate", self.movie, out, "--bytes", "5000")
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.layout.data[:5000])
        report = info(out)
        self.assertIsNone(report["movi"])

        for args, status, text in [
            (["slice", self.movie, out, "--begin-ms", "9000", "--len-ms", "10"], 1, "beyond"),
            (["partial", self.movie, out, "--keep", "300-200"], 2, "bad range"),
            (["partial", self.movie, out, "--keep", "abc"], 2, "bad range"),
            (["slice", self.path("missing.kqn"), out, "--begin-ms", "0", "--len-ms", "10"], 1, "missing.kqn"),
            (["make", out, "--size", "321x240"], 2, "bad size"),
        ]:
            with self.subTest(args=args[:1] + args[3:]):
                result = run_maker(*args, check=False)
                self.assertEqual(result.returncode, status)
                self.assertIn(text, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
