// AVS field file parser: reads the header of a structured grid (dimensions,
// grid kind, data type) and the per-step table of coordinate and value
// files into Fparam, and derives the grid's node, element and component
// counts into the mesh state.
#pragma once

// Reads the field file input_path(Fparam.field_file). Fills the
// field part of Fparam (nstep, ndim, dim1..dim3, nspace, veclen, data,
// field, coordfile..valueskip, min_ext, max_ext, stepf) and m_nnodes,
// m_nelements, m_element_type, m_elemcoms, m_connectsize, m_desctype,
// m_datatype, m_ncomponents, m_nkinds. Returns 0, or 255 after writing the
// cause to the error file.
int read_filter_fld();

// Builds Fparam.stepf for the current nstep, nspace and veclen, every entry
// at its initial value. Returns 0, or 255 after logging
// "can not allocate memory(sf).\n".
int alloc_stepf();
