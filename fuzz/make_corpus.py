#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/.

Each seed is a small valid input; the first byte of every conversion seed
is the harness option byte (bits 0-1 file type, bits 2-3 depth, bit 4
multi-element passes, bits 5-6 harness-specific), and files packed into one
input are separated by SEP. Run it again after changing a seed here.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SEP = b"@@FILE@@"
TYPE2_DEPTH1 = 0x0A   # file type 2, depth 1
TYPE0_DEPTH1 = 0x08   # file type 0, depth 1
TYPE1_DEPTH2 = 0x05   # file type 1, depth 2
MULTI = 0x10
BIT5 = 0x20
BIT6 = 0x40


def put(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixture(path):
    with open(os.path.join(ROOT, "tests", path), "rb") as f:
        return f.read()


def i32(*v):
    return struct.pack("<%di" % len(v), *v)


def f32(*v):
    return struct.pack("<%df" % len(v), *v)


def f64(*v):
    return struct.pack("<%dd" % len(v), *v)


# ---- parameter files
put("param_fuzz", "ucd_ascii.txt", b"# control file run\nucd_inp=c.inp\nin_dir=in\nout_dir = out\nout_prefix=case.\n"
    b"start_step=1\nend_step=2\nn_layer=1\nfile_type=2\n")
put("param_fuzz", "binary_steps.txt", b"in_prefix=case\nin_suffix=.inp\nformat=%03d\nstart_step=3\nend_step=9\n"
    b"element_average=100\nmulti_element_type=1\ntemp_delete=0\nblocksize=64\nmpi_div=4\n")
put("param_fuzz", "vtk.txt", b"vtk_in_prefix=flow_\nvtk_in_suffix=vtk\nout_suffix=.dat\nlayer_number=12\n"
    b"output_type=1\nfile_number=3\ncomponent=0\nnodesearch=1\navsucd=1\nheadfoot=1\r\n")
put("param_fuzz", "field.txt", b"field_file=f.fld\ngeom_file=g.dat\nstl_ascii_file=s.stl\nplot3d_config_file=p.cfg\n"
    b"format=step%-+08.3d%%\nstart_step=10\nend_step=9\n")

# ---- UCD control files with ASCII blocks
for name in ("two_tets.inp", "tet_hex.inp"):
    text = fixture("e2e/fixtures/" + name)
    put("ucd_ascii_fuzz", name, bytes([TYPE2_DEPTH1 | BIT5]) + text)
    put("ucd_ascii_fuzz", "t0_" + name, bytes([TYPE0_DEPTH1 | MULTI]) + text)
put("ucd_ascii_fuzz", "geom_once.inp", bytes([TYPE1_DEPTH2 | BIT5]) + b"""2
geom
step1
4 1
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
1 7 tet 1 2 3 4
0 1
1 1
v, m
1 1.5
2 2.5
3 3.5
4 4.5
step2
1 1
v, m
1 5
2 6
3 7
4 8
""")


# ---- UCD binary step files
class Writer:
    def __init__(self, markers):
        self.markers = markers
        self.out = b""

    def rec(self, payload):
        if self.markers:
            self.out += i32(len(payload))
        self.out += payload
        if self.markers:
            self.out += i32(len(payload))


def ucd_binary(markers, desctype, geometry, step, datatype, two_comps):
    w = Writer(markers)
    ids = list(range(1, 13))
    xyz = [(j % 3, (j // 3) % 2, j // 6) for j in range(12)]
    w.rec(b"AVS UCD")
    w.rec(f32(1.0))
    w.rec(b"two hexahedra".ljust(70, b"\0"))
    w.rec(i32(step))
    w.rec(f32(0.5 * step))
    if geometry:
        w.rec(i32(12))
        w.rec(i32(desctype))
        if desctype == 1:
            for j in range(12):
                w.rec(i32(ids[j]) + f32(*xyz[j]))
        else:
            w.rec(i32(*ids))
            for a in range(3):
                w.rec(f32(*[c[a] for c in xyz]))
        w.rec(i32(2))
        w.rec(i32(1, 2))
        w.rec(i32(5, 6))
        w.rec(bytes([7, 7]))
        w.rec(i32(1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11))
    comps = [(b"temp", b"K", 1)] + ([(b"vel", b"m/s", 2)] if two_comps else [])
    kinds = sum(c[2] for c in comps)
    w.rec(i32(len(comps)))
    w.rec(i32(datatype))
    for name, unit, veclen in comps:
        p = name.ljust(16) + unit.ljust(16) + i32(veclen)
        if datatype not in (3, 4):
            p += i32(0) + f32(0.0)
        w.rec(p)
    if datatype == 1:
        for j in range(12):
            w.rec(f32(*[100.0 * step + j + k for k in range(kinds)]))
    elif datatype == 2:
        for k in range(kinds):
            w.rec(f32(*[100.0 * step + j + k for j in range(12)]))
    elif datatype == 3:
        for name, unit, veclen in comps:
            w.rec(i32(2))
            for node in (3, 7):
                w.rec(i32(node) + f32(*[float(node + l) for l in range(veclen)]))
    else:
        for name, unit, veclen in comps:
            w.rec(i32(2))
            w.rec(i32(3, 7))
            for l in range(veclen):
                w.rec(f32(3.0 + l, 7.0 + l))
    # element data: one component
    w.rec(i32(1))
    w.rec(i32(1))
    w.rec(b"rho".ljust(16) + b"kg".ljust(16) + i32(1) + i32(0) + f32(0.0))
    w.rec(f32(float(step)))
    w.rec(f32(float(step + 2)))
    return w.out


put("ucd_binary_fuzz", "markers_three_steps",
    bytes([TYPE2_DEPTH1]) + SEP.join(ucd_binary(True, 1, s == 1, s, 1, True) for s in (1, 2, 3)))
put("ucd_binary_fuzz", "plain_desc2", bytes([TYPE0_DEPTH1]) + ucd_binary(False, 2, True, 1, 2, False))
put("ucd_binary_fuzz", "sparse_two_steps",
    bytes([TYPE1_DEPTH2]) + SEP.join(ucd_binary(s == 2, 1, True, s, 3, True) for s in (1, 2)))
put("ucd_binary_fuzz", "packed_sparse", bytes([TYPE2_DEPTH1 | MULTI]) + ucd_binary(True, 2, True, 1, 4, True))

# ---- AVS field files with their data files
put("field_fuzz", "uniform_text", bytes([TYPE2_DEPTH1 | BIT5]) + b"""ndim=3
dim1=3
dim2=3
dim3=3
nspace=3
veclen=1
data=float
field=uniform
variable 1 file=d1 filetype="ascii" close=0
EOT
variable 1 file=d1 filetype="ascii"
EOT
""" + SEP + fixture("input/field/fixtures/uniform3_values.txt"))
put("field_fuzz", "rectilinear_text", bytes([TYPE0_DEPTH1 | BIT6]) + b"""ndim=3
dim1=4
dim2=3
dim3=2
nspace=3
veclen=1
field=rectilinear
coord 1 file=d1 filetype="ascii"
coord 2 file=d2 filetype="ascii" skip=1
coord 3 file=d3 filetype="ascii"
variable 1 file=d4 filetype="ascii"
""" + SEP + fixture("input/field/fixtures/rect432_x.txt") + SEP + fixture("input/field/fixtures/rect432_y.txt") +
    SEP + fixture("input/field/fixtures/rect432_z.txt") + SEP + fixture("input/field/fixtures/rect432_v.txt"))
n = 2 * 2 * 2
put("field_fuzz", "irregular_binary", bytes([TYPE1_DEPTH2]) + b"""ndim=3
dim1=2
dim2=2
dim3=2
nspace=3
veclen=2
data=float
field=irregular
coord 1 file=d1 filetype=binary skip=0
coord 2 file=d1 filetype=binary skip=32
coord 3 file=d1 filetype=binary skip=64
variable 1 file=d2 filetype=binary skip=0 stride=2
variable 2 file=d2 filetype=binary skip=4 stride=2
""" + SEP + f32(*[float(i & 1) for i in range(n)], *[float((i >> 1) & 1) for i in range(n)],
                *[float(i >> 2) for i in range(n)]) + SEP + f32(*[float(i) for i in range(2 * n)]))
put("field_fuzz", "plane_extents", bytes([TYPE2_DEPTH1]) + b"""ndim=2
dim1=3
dim2=2
nspace=2
veclen=1
data=double
field=uniform
min_ext=0 0
max_ext=2 1
variable 1 file=d1 filetype=binary
""" + SEP + f64(*[float(i) for i in range(6)]))

# ---- STL
for name in ("two_facets.stl", "two_solids.stl", "indented_crlf.stl"):
    put("stl_ascii_fuzz", name, bytes([TYPE2_DEPTH1]) + fixture("input/stl/fixtures/" + name))
put("stl_ascii_fuzz", "t0_two_facets.stl", bytes([TYPE0_DEPTH1]) + fixture("input/stl/fixtures/two_facets.stl"))


def stl_binary(facets):
    out = b"binary two facets".ljust(80, b"\0") + i32(len(facets))
    for v in facets:
        out += f32(0, 0, 1) + f32(*v) + b"\0\0"
    return out


quad = [(0, 0, 0, 1, 0, 0, 1, 1, 0), (0, 0, 0, 1, 1, 0, 0, 1, 0)]
put("stl_binary_fuzz", "two_facets", bytes([TYPE2_DEPTH1]) + stl_binary(quad))
put("stl_binary_fuzz", "t1_tetra_faces", bytes([TYPE1_DEPTH2]) + stl_binary(
    [(0, 0, 0, 1, 0, 0, 0, 1, 0), (0, 0, 0, 0, 0, 1, 1, 0, 0), (0, 0, 0, 0, 1, 0, 0, 0, 1),
     (1, 0, 0, 0, 0, 1, 0, 1, 0)]))

# ---- PLOT3D
cfg_text = b"""coordinate_file_prefix=g
coordinate_file_suffix=xyz
function_file_prefix=f
function_file_suffix=f
"""
put("plot3d_fuzz", "two_text_blocks", bytes([TYPE0_DEPTH1]) + cfg_text + SEP +
    fixture("input/plot3d/fixtures/two_blocks.xyz") + SEP + SEP + fixture("input/plot3d/fixtures/two_blocks.f"))
put("plot3d_fuzz", "text_rectilinear_average", bytes([TYPE0_DEPTH1 | BIT5]) + cfg_text +
    b"coordinate_field_type=rectilinear\n" + SEP + fixture("input/plot3d/fixtures/two_blocks.xyz") + SEP + SEP +
    fixture("input/plot3d/fixtures/two_blocks.f"))


def rec(markers, payload):
    return (i32(len(payload)) + payload + i32(len(payload))) if markers else payload


def plot3d_binary(markers, real, iblanks):
    dims = (2, 2, 2)
    npts = 8
    pack = f32 if real == "f" else f64
    grid = rec(markers, i32(1)) + rec(markers, i32(*dims))
    body = pack(*[float(i & 1) for i in range(npts)], *[float((i >> 1) & 1) for i in range(npts)],
                *[float(i >> 2) for i in range(npts)])
    if iblanks:
        body += i32(*([1] * npts))
    grid += rec(markers, body)
    sol = rec(markers, i32(1)) + rec(markers, i32(*dims)) + rec(markers, pack(0.5, 1.0, 100.0, 0.0)) + \
        rec(markers, pack(*[float(v * 10 + i) for v in range(5) for i in range(npts)]))
    fun = rec(markers, i32(1)) + rec(markers, i32(*dims, 2)) + \
        rec(markers, pack(*[float(v * 100 + i) for v in range(2) for i in range(npts)]))
    cfg = b"""coordinate_file_prefix=g
coordinate_file_suffix=xyz
coordinate_read_mode=binary
solution_file_prefix=s
solution_file_suffix=q
solution_read_mode=binary
function_file_prefix=f
function_file_suffix=f
function_read_mode=binary
"""
    if real == "f":
        cfg += b"coordinate_mode_precision=float\nsolution_mode_precision=float\nfunction_mode_precision=float\n"
    if not markers:
        cfg += b"coordinate_mode_usebytecount=0\nsolution_mode_usebytecount=0\nfunction_mode_usebytecount=0\n"
    if iblanks:
        cfg += b"coordinate_mode_iblanks=1\n"
    return cfg + SEP + grid + SEP + sol + SEP + fun


put("plot3d_fuzz", "binary_markers_double", bytes([TYPE2_DEPTH1]) + plot3d_binary(True, "d", False))
put("plot3d_fuzz", "binary_plain_float_iblanks", bytes([TYPE1_DEPTH2]) + plot3d_binary(False, "f", True))

# ---- VTK: the harness builds the files from the input bytes; a few byte
# strings of different lengths start it on every data set kind.
for k in range(5):
    put("vtk_fuzz", "kind%d" % k, bytes([TYPE2_DEPTH1, k * 51]) + bytes((k * 37 + i * 11) & 255 for i in range(300)))
    put("vtk_fuzz", "two_steps%d" % k, bytes([TYPE0_DEPTH1 | BIT5, k * 51]) +
        bytes((k * 13 + i * 7) & 255 for i in range(400)))
