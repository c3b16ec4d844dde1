# The generator with the spectrum family it prepares, and what that reaches.
set(xyzspectrum_group gable_common gable_core gable_core_opencl)
foreach(mod IN LISTS GABLE_ENGINE_MODULES)
  if(mod MATCHES "^gable_nodes_")
    list(APPEND xyzspectrum_group ${mod})
  endif()
endforeach()
string(JOIN "," xyzspectrum_group ${xyzspectrum_group})
set(GABLE_BENCH_LIBS "$<LINK_GROUP:RESCAN,${xyzspectrum_group}>" gableio gabletypes)
