// Reading back what moxi_inspect export wrote: the sub-volume pieces of a
// multiblock file.
#pragma once

#include <vtkMultiBlockDataSet.h>
#include <vtkXMLMultiBlockDataReader.h>

#include <string>

namespace moxi_test {

// Reads `path` with `reader` (which owns the result); the block of the
// sub-volume pieces, or null when the file does not have one.
inline vtkMultiBlockDataSet* read_vtm_pieces(vtkXMLMultiBlockDataReader* reader, const std::string& path) {
  reader->SetFileName(path.c_str());
  reader->Update();
  auto* root = vtkMultiBlockDataSet::SafeDownCast(reader->GetOutput());
  return root ? vtkMultiBlockDataSet::SafeDownCast(root->GetBlock(0)) : nullptr;
}

}  // namespace moxi_test
