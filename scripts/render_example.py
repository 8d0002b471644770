#!/usr/bin/env python3
"""Renders an exported output set (moxi_inspect export) to a PNG picture:
the sub-volumes' cells coloured by sub-volume number, shrunk a little so the
cut shows, with the sub-volume boxes as outlines."""
import sys

from vtkmodules.vtkCommonCore import vtkLookupTable
from vtkmodules.vtkFiltersCore import vtkAppendFilter
from vtkmodules.vtkFiltersGeneral import vtkShrinkFilter
from vtkmodules.vtkFiltersGeometry import vtkDataSetSurfaceFilter
from vtkmodules.vtkIOImage import vtkPNGWriter
from vtkmodules.vtkIOXML import vtkXMLMultiBlockDataReader
from vtkmodules.vtkRenderingCore import (vtkActor, vtkPolyDataMapper, vtkRenderer, vtkRenderWindow,
                                         vtkWindowToImageFilter)
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401  (registers the OpenGL back end)


def main(vtm, png):
    reader = vtkXMLMultiBlockDataReader()
    reader.SetFileName(vtm)
    reader.Update()
    root = reader.GetOutput()
    pieces, boxes = root.GetBlock(0), root.GetBlock(1)

    append = vtkAppendFilter()
    nsub = pieces.GetNumberOfBlocks()
    for i in range(nsub):
        block = pieces.GetBlock(i)
        if block is not None and block.GetNumberOfCells() > 0:
            append.AddInputData(block)
    shrink = vtkShrinkFilter()
    shrink.SetInputConnection(append.GetOutputPort())
    shrink.SetShrinkFactor(0.9)
    surface = vtkDataSetSurfaceFilter()
    surface.SetInputConnection(shrink.GetOutputPort())

    lut = vtkLookupTable()
    lut.SetNumberOfTableValues(max(nsub, 1))
    lut.SetHueRange(0.0, 0.8)
    lut.Build()
    mapper = vtkPolyDataMapper()
    mapper.SetInputConnection(surface.GetOutputPort())
    mapper.SetScalarModeToUseCellFieldData()
    mapper.SelectColorArray("subvolume")
    mapper.SetScalarRange(1, max(nsub, 1))
    mapper.SetLookupTable(lut)
    actor = vtkActor()
    actor.SetMapper(mapper)

    box_mapper = vtkPolyDataMapper()
    box_mapper.SetInputData(boxes)
    box_mapper.ScalarVisibilityOff()
    box_actor = vtkActor()
    box_actor.SetMapper(box_mapper)
    box_actor.GetProperty().SetColor(0.1, 0.1, 0.1)
    box_actor.GetProperty().SetLineWidth(2)

    renderer = vtkRenderer()
    renderer.SetBackground(1, 1, 1)
    renderer.AddActor(actor)
    renderer.AddActor(box_actor)
    camera = renderer.GetActiveCamera()
    camera.Elevation(30)
    camera.Azimuth(35)
    renderer.ResetCamera()
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(800, 600)
    window.AddRenderer(renderer)
    window.Render()
    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    writer = vtkPNGWriter()
    writer.SetFileName(png)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: render_example.py VIEW.vtm PICTURE.png")
    main(sys.argv[1], sys.argv[2])
