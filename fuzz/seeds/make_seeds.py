#!/usr/bin/env python3
"""Writes the small seed inputs of the fuzz targets (images come from make_image_seeds.c)."""
import json, math, os, struct

here = os.path.dirname(os.path.abspath(__file__))

def write(kind, name, data):
    os.makedirs(os.path.join(here, kind), exist_ok=True)
    with open(os.path.join(here, kind, name), "wb") as f:
        f.write(data)

# Meshes: one triangle, and a 16 x 16 grid (1536 indices: past the many-drawn threshold).
def mesh(verts, idx):
    out = struct.pack("<II", len(verts), len(idx))
    for v in verts:
        out += struct.pack("<8f", *v)
    return out + struct.pack("<%di" % len(idx), *idx)

write("mesh", "triangle", mesh([(0, 0, 0, 0, 1, 0, 0, 0), (1, 0, 0, 0, 1, 0, 1, 0), (0, 0, 1, 0, 0, 0, 0, 1)], [0, 1, 2]))
n = 16
verts = [(x / n, math.sin(x) * math.cos(z) * 0.3, z / n, 0, 0, 0, x / n, z / n) for z in range(n + 1) for x in range(n + 1)]
idx = []
for z in range(n):
    for x in range(n):
        a = z * (n + 1) + x
        idx += [a, a + n + 1, a + 1, a + 1, a + n + 1, a + n + 2]
write("mesh", "grid", mesh(verts, idx))

# Sounds: WAV layouts (the Vorbis and MP3 seeds are the test fixtures).
def riff(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body

def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

def fmt(tag, ch, rate, bits):
    block = ch * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, ch, rate, rate * block, block, bits))

tone = [int(8000 * math.sin(i / 5)) for i in range(64)]
write("sound", "pcm16.wav", riff([fmt(1, 1, 8000, 16), chunk(b"data", struct.pack("<64h", *tone))]))
write("sound", "pcm8.wav", riff([fmt(1, 2, 8000, 8), chunk(b"data", bytes((t >> 8) + 128 for t in tone))]))
smpl = struct.pack("<9I", 0, 0, 0, 0, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 4, 20, 0, 0)
write("sound", "float-loop.wav", riff([fmt(3, 1, 8000, 32), chunk(b"smpl", smpl), chunk(b"data", struct.pack("<64f", *[t / 32768 for t in tone]))]))
write("sound", "pcm24.wav", riff([fmt(1, 1, 8000, 24), chunk(b"LIST", b"abc"), chunk(b"data", b"".join(struct.pack("<i", t << 8)[:3] for t in tone))]))

# Animation records.
write("animation", "walk.json", json.dumps({"length": 1, "loop": True, "priority": 1, "tracks": {
    "Torso": [{"t": 0, "s": "Linear", "d": "In", "c": [0, 1, 0, [1, 0, 0, 0, 1, 0, 0, 0, 1]]},
              {"t": 0.5, "c": [0, 1.1, 0, [0, 0, 1, 0, 1, 0, -1, 0, 0]]}],
    "Head": [{"t": 0}]}}).encode())
write("animation", "empty.json", b'{"tracks": {}}')

# Map: head, a zero byte, then the binary.
F = [1, 2, 3, 0, 0, 0, 1, 4, 5, 6, 0, 0, 0, -1, 0, 0, -1, 0, 0, 2, 7, 8, 9, 0, 0, 0]
I = [0, 0, -1, 0xFF0000, (4 << 8), 9, 1, 0, 3, 0x00FF00, (2 << 8) | 51, 8]
binary = struct.pack("<26f", *F) + struct.pack("<12i", *I)
head = {"count": 2, "dir": {"F": {"off": 0, "len": 26}, "I": {"off": 104, "len": 12}},
        "spawns": [["a", 1, 2, 3]], "mats": ["Plastic", "Glass"], "meshIds": [12345, "9"],
        "textures": {"12345": 777},
        "looks": {"rows": [1, 0], "mesh": [55], "tex": [88], "special": {"1": ["FileMesh", 2, 3, 4, 0.5, 0, 0]},
                  "mat": [1, 0], "mats": [["brick", 4, "Brick", "Old", True]], "gloss": [0, 40],
                  "tint": [1, 0x102030], "surface": [["Sand", [0, 1]]], "bare": "Ag==",
                  "on": [0, 2, 1, 128, 0xABCDEF, 2, 0, 1, 0]}}
write("map", "two-rows", json.dumps(head).encode() + b"\0" + binary)

# Motion: a snapshot of two rows and an assembly keyframe.
snap = b"KIV\x04" + struct.pack("<d", 1000.0)
snap += struct.pack("<III", 7, 1, 0b111 | 1 << 17) + struct.pack("<d", 990.0) + struct.pack("<3f", 1, 2, 3)
snap += struct.pack("<III", 8, 2, 0b1111111 | 1 << 15) + struct.pack("<8f", 0, 1, 0, 0, 0, 0, 1, 3)
write("motion", "snapshot", snap)
asm = b"ASM\x01" + struct.pack("<d", 1000.0) + struct.pack("<III", 3, 9, 0b111) + struct.pack("<3i", 1000, 2000, 3000)
asm += struct.pack("<III", 3, 9, 0b11 | 1 << 18 | 1 << 19) + struct.pack("<d", 995.0) + struct.pack("<2i", 5, 6)
write("motion", "assembly", asm)

# Answers of the batched file request: records of every kind, one resumed, one cut short. The
# first two bytes are the fuzz target's own (piece size, asked by name).
import hashlib, shutil, subprocess

def record(kind, stream, raw, ident, frm=0):
    return struct.pack("<BII", kind, len(stream), raw) + ident + struct.pack("<I", frm) + stream[frm:]

def content_id(b):
    return hashlib.sha256(b).digest()[:16]

one, two = b"first file " * 20, b"second file" * 9
answer = (record(0, one, len(one), content_id(one)) + record(2, b"gone for good", 0, b"\0" * 16) +
          record(3, b"later", 0, b"\0" * 16) + record(4, b"", 0, content_id(two)) +
          record(0, two, len(two), content_id(two), 40))
if shutil.which("zstd"):
    packed = subprocess.run(["zstd", "-q", "-c", "-19"], input=one, capture_output=True, check=True).stdout
    answer += record(1, packed, len(one), content_id(one))
write("files", "records", b"\x3f\x00" + answer)
write("files", "by-name-small-pieces", b"\x00\x01" + answer)
write("files", "cut", b"\xff\x00" + record(0, one, len(one), content_id(one))[:60])

# Terrain and sea: two chunks of a 4 x 4 grid (one on a hill, with grass and an overhang) and a
# sea square of two triangles, in the sections "lp", "li", "lc", "ln", "wp" and "wi".
def land_seed():
    lp, li, lc, ln, wp, wi = [], [], [], [], [], []
    land = []
    v = 0
    for cx in (0, 1):
        first = v
        for j in range(4):
            for k in range(4):
                x0, z0 = cx * 256 + k * 64, j * 64
                pts = [(x0, z0), (x0 + 64, z0 + 64), (x0 + 64, z0), (x0, z0), (x0, z0 + 64), (x0 + 64, z0 + 64)]
                for n, (x, z) in enumerate(pts):
                    lp += [x, 20 * math.sin(x / 40) * math.cos(z / 50) * cx, z]
                    li.append(v)
                    lc += [0, 0, 1 if k == 3 else 0, 0]
                    ln += [0, -20 if (cx, j, k) == (1, 2, 2) else 120, 0, n % 3]
                    v += 1
        land.append([0, cx, 0, first, v - first, first, v - first])
    wp += [512, 0, 0, 768, 0, 0, 768, 0, 256, 512, 0, 256]
    wi += [0, 2, 1, 0, 3, 2]
    sections = [("lp", struct.pack("<%df" % len(lp), *lp), 4), ("li", struct.pack("<%di" % len(li), *li), 4),
                ("lc", bytes(lc), 1), ("ln", struct.pack("<%db" % len(ln), *ln), 1),
                ("wp", struct.pack("<%df" % len(wp), *wp), 4), ("wi", struct.pack("<%di" % len(wi), *wi), 4)]
    binary, dir_ = b"", {"F": {"off": 0, "len": 0}, "I": {"off": 0, "len": 0}}
    for name, data, width in sections:
        dir_[name] = {"off": len(binary), "len": len(data) // width}
        binary += data
    head = {"count": 0, "dir": dir_, "land": land, "sea": [[0, 2, 0, 0, 4, 0, 6]],
            "ground": [["Grass", 90, 140, 60], ["Rock", 120, 120, 120]]}
    write("land", "two-chunks-and-sea", json.dumps(head).encode() + b"\0" + binary)

land_seed()
