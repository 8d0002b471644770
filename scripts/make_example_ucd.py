#!/usr/bin/env python3
"""Writes examples/ucd_ascii/example.inp: a two-step AVS UCD ASCII control
file of a 8 x 7 x 6 block of hexahedra (504 nodes, 336 cells) with node
data (temperature; velocity, 3 values) and cell data (pressure).

The geometry is written in step 1's block only (mode "data"); step 2 holds
its data block alone.
"""
import os

NX, NY, NZ = 8, 7, 6          # cells along x, y, z
DX, DY, DZ = 0.5, 0.5, 0.25   # cell size


def node(i, j, k):
    return 1 + i + (NX + 1) * (j + (NY + 1) * k)


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "examples", "ucd_ascii", "example.inp")
    nodes = [(i, j, k) for k in range(NZ + 1) for j in range(NY + 1) for i in range(NX + 1)]
    cells = [(i, j, k) for k in range(NZ) for j in range(NY) for i in range(NX)]
    lines = ["# moxi_filter example: 336 hexahedra, two steps (scripts/make_example_ucd.py)",
             "2", "data"]
    for step in (1, 2):
        lines.append("step%d time %.1f" % (step, 0.5 * (step - 1)))
        if step == 1:
            lines.append("%d %d" % (len(nodes), len(cells)))
            for n, (i, j, k) in enumerate(nodes):
                lines.append("%d %g %g %g" % (n + 1, i * DX, j * DY, k * DZ))
            for c, (i, j, k) in enumerate(cells):
                ids = [node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k),
                       node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1),
                       node(i, j + 1, k + 1)]
                lines.append("%d %d hex %s" % (c + 1, 1 + k // 3, " ".join(map(str, ids))))
        lines.append("4 1")
        lines.append("2 1 3")
        lines.append("temperature, K")
        lines.append("velocity, m/s")
        for n, (i, j, k) in enumerate(nodes):
            t = 300 + 10 * step + i + 0.5 * j - 0.25 * k
            lines.append("%d %g %g %g %g" % (n + 1, t, 0.1 * step * i, -0.1 * j, 0.05 * k))
        lines.append("1 1")
        lines.append("pressure, Pa")
        for c, (i, j, k) in enumerate(cells):
            lines.append("%d %g" % (c + 1, 1000 + 5 * step * (i + j + k)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
