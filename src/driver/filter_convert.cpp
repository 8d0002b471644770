#include "driver/filter_convert.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver_stages.h"
#include "driver/geometry_beside.h"
#include "driver/input_table.h"
#include "driver/rank_plan.h"
#include "driver/rank_set.h"
#include "driver/rank_slices.h"
#include "frame/filter_log.h"
#include "frame/filter_param.h"
#include "frame/progress.h"
#include "frame/run_report.h"
#include "input/ucd/ucd_control.h"
#include "output/output_file.h"
#include "output/set_commit.h"
#include "parallel/ranks.h"
#include "state/mesh_state.h"

std::string type_prefix(int type, const std::string& prefix) {
  char head[16];
  std::snprintf(head, sizeof head, "%02d-", type);
  return head + prefix;
}

namespace {

// One call: start, optional split of a mixed mesh, then one pass (or one
// pass per element type present).
int convert_call() {
  init_state();
  m_ucdbin = 1;
  std::memset(m_types, 0, sizeof m_types);
  filter_log(FILTER_LOG, "\n\n");
  filter_log(FILTER_LOG, "#### numpe   : %3d, mype   : %3d\n", m_rank_plan.nranks, m_rank_plan.rank);

  if (!Fparam.ucd_inp.empty() && read_ucd_inp_file() != 0) {
    filter_log(FILTER_ERR, "read_ucd_inp_file error.\n");
    return 255;
  }
  // Structured grids and STL surfaces have one cell type whatever the
  // parameter file says; only UCD and VTK meshes are split by type.
  const INPUT_KIND_ROW& kind = input_row();
  if (Fparam.struct_grid || kind.type_split == KindTypeSplit::NONE) Fparam.mult_element_type = 0;
  m_multi_element = Fparam.mult_element_type;

  PASS_INFO pass;
  // The UCD file of the mesh as the user named it, before the passes of a
  // split rename the input (only UCD messages name it).
  pass.geometry_file = Fparam.ucd_inp.empty() ? step_file_name(Fparam.start_step) : input_path(Fparam.ucd_inp);
  if (Fparam.struct_grid == 0) {
    if (kind.type_split == KindTypeSplit::READER) {
      if (input_entries().scan_types() != 0) return 255;
      if (Fparam.mult_element_type) pass.saved_prefix = Fparam.out_prefix;
    } else if (Fparam.mult_element_type) {
      // A failed split would leave the passes to read whatever intermediate
      // files an earlier run left behind, so it ends the call.
      if (split_by_element_type() != 0) return 255;
      // Process 0 writes the split files that every process reads.
      if (ranks_divided()) ranks_barrier();
      pass.saved_prefix = Fparam.out_prefix;
    }
  }
  pass.multi = Fparam.struct_grid == 0 && m_multi_element;

  // file_number 0 means one group file per sub-volume of each pass; the
  // set-up writes the pass's count back, so every pass starts from the
  // value the user gave.
  const int out_num = Fparam.out_num;
  int c = 0;
  for (;;) {
    Fparam.out_num = out_num;
    if (pass.multi) {
      // Passes through files read the intermediate files of their type.
      const bool by_files = kind.type_split == KindTypeSplit::FILES;
      if (by_files) Fparam.in_dir = Fparam.out_dir;
      while (c < 16 && m_types[c] == 0) {
        std::printf(" m_types[%d]:%d\n", c, 0);
        ++c;
      }
      if (c >= 16) {
        // The sets an earlier run made for element types this mesh does
        // not have are stale as a whole.
        // One that another run is writing is left to it.
        int rc = 0;
        const std::string last = Fparam.out_prefix;
        if (!g_report.plan && ranks_rank() == 0)
          for (int t = 0; t < 16 && rc == 0; ++t)
            if (m_types[t] == 0) {
              Fparam.out_prefix = type_prefix(t, pass.saved_prefix);
              if (set_lock(output_stem(), true) == 0) rc = set_remove(output_stem());
            }
        Fparam.out_prefix = last;
        release_state();
        init_state();
        return rc;
      }
      Fparam.out_prefix = type_prefix(c, pass.saved_prefix);
      if (by_files)
        Fparam.in_prefix = Fparam.out_prefix;
      else
        m_element_type = static_cast<char>(c);
      pass.type = c;
    } else if (kind.type_split == KindTypeSplit::READER) {
      pass.type = m_element_type;
    }

    // A pass writes a set of its own unless its caller has begun one (the
    // blocks of a PLOT3D run all go into one set). The processes of a run
    // divided among several write one set, which process 0 locks, begins
    // and commits.
    const bool own_set = !g_report.plan && !set_writing();
    if (pass.multi && !g_report.plan && rank_set_lock(output_stem()) != 0) return 255;
    if (own_set && rank_set_begin(output_stem()) != 0) return 255;
    progress_stage("reading geometry");
    run_stage_begin("geometry");
    if (geometry_stage(pass) != 0) return 255;
    run_set_geometry(rank_total_nodes(), rank_total_elements(), m_nsteps, m_nvolumes);
    progress_stage("writing sub-volume geometry");
    run_stage_begin("sub_volumes");
    if (subvolume_stage() != 0) return 255;
    if (!g_report.plan) {
      progress_stage("converting steps");
      run_stage_begin("steps");
      if (step_loop(pass) != 0) return 255;
    }
    // The geometry files may still be being written beside the steps.
    if (geometry_beside_settle() != 0) return 255;
    if (own_set && rank_set_commit() != 0) return 255;
    run_stage_end();
    if (pass.multi) run_set_end(pass.type);

    release_state();
    init_state();
    if (!pass.multi) return 0;
    ++c;
    pass.first = false;
  }
}

}  // namespace

int filter_convert() {
  int rc = convert_call();
  // A failed pass may have left its geometry files being written.
  if (geometry_beside_end() != 0) rc = 255;
  std::fflush(stdout);
  close_ucd_inp_file();
  return rc;
}
