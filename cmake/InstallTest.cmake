# Run by CTest: installs the build into a temporary prefix, checks what landed there (the
# public headers and not the internal ones), and builds and runs a small program and the
# examples against it with find_package(Pelkan) and with pkg-config. Variables: BUILD_DIR,
# WORK_DIR, CONSUMER_DIR, EXAMPLES_DIR, GENERATOR, CXX_COMPILER, SANITIZE.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE Result OUTPUT_VARIABLE Output
                  ERROR_VARIABLE Output)
  if(NOT Result EQUAL 0)
    string(REPLACE ";" " " Command "${ARGN}")
    message(FATAL_ERROR "failed (${Result}): ${Command}\n${Output}")
  endif()
  set(RUN_OUTPUT "${Output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(Prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${Prefix})

set(Include ${Prefix}/include/pelkan)
foreach(File bin/pelkan include/pelkan/pelkan/archive.h include/pelkan/pelkan/component.h
             include/pelkan/host/stream.h include/pelkan/ravlin/component.h
             include/pelkan/common/little_endian.h
             share/man/man1/pelkan.1 share/bash-completion/completions/pelkan
             share/zsh/site-functions/_pelkan)
  if(NOT EXISTS ${Prefix}/${File})
    message(FATAL_ERROR "not installed: ${File}")
  endif()
endforeach()
# The internals stay out of the package.
foreach(File pelkan/engine pelkan/archive_support.h ravlin/segment_set.h
             host/filesystem.h host/system.h host/text.h)
  if(EXISTS ${Include}/${File})
    message(FATAL_ERROR "internal header installed: ${File}")
  endif()
endforeach()

# The package keeps C++20 in its interface, so a program that asks for no standard of its
# own gets it.
file(GLOB_RECURSE TargetFiles ${Prefix}/*/PelkanTargets.cmake)
if(NOT TargetFiles)
  message(FATAL_ERROR "PelkanTargets.cmake not installed")
endif()
file(READ "${TargetFiles}" Targets)
if(NOT Targets MATCHES "INTERFACE_COMPILE_FEATURES \"cxx_std_20\"")
  message(FATAL_ERROR "cxx_std_20 is not in the exported interface of Pelkan::pelkan")
endif()

# A library built with the sanitizers needs them in the program too.
set(Flags "")
if(SANITIZE)
  set(Flags "-fsanitize=address,undefined")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${Prefix}
    "-DCMAKE_CXX_FLAGS=${Flags}" "-DCMAKE_EXE_LINKER_FLAGS=${Flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer ${WORK_DIR})

# The examples: pelkan-pack packs two entries from memory and the files named after the
# archive, pelkan-list lists an archive, pelkan-extract extracts one into a directory and
# with "--cancel-after-bytes N" is cancelled from another thread. Bin: where they are,
# Tag: a name for this round's files.
function(run_examples Bin Tag)
  set(In ${WORK_DIR}/examples-in)
  set(Archive ${WORK_DIR}/${Tag}.lzh)
  run(${Bin}/pelkan-pack ${Archive} ${In}/notes.txt ${In}/table.bin)
  run(${Bin}/pelkan-list ${Archive})
  foreach(Name notes.txt table.bin)
    if(NOT RUN_OUTPUT MATCHES "${Name}")
      message(FATAL_ERROR "pelkan-list (${Tag}) does not list ${Name}:\n${RUN_OUTPUT}")
    endif()
  endforeach()
  run(${Bin}/pelkan-extract ${Archive} ${WORK_DIR}/${Tag}-out)
  foreach(Name notes.txt table.bin)
    run(${CMAKE_COMMAND} -E compare_files ${In}/${Name} ${WORK_DIR}/${Tag}-out/${Name})
  endforeach()
  # A large entry: the stop comes while it is being extracted, and the program fails.
  set(Big ${WORK_DIR}/${Tag}-big.lzh)
  run(${Bin}/pelkan-pack ${Big} ${In}/large.txt)
  execute_process(COMMAND ${Bin}/pelkan-extract ${Big} ${WORK_DIR}/${Tag}-cancelled
                          --cancel-after-bytes 1
                  RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
  if(Result EQUAL 0 OR NOT Output MATCHES "cancelled")
    message(FATAL_ERROR "pelkan-extract (${Tag}) was not cancelled:\n${Output}")
  endif()
  if(EXISTS ${WORK_DIR}/${Tag}-cancelled/large.txt)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${In}/large.txt
                            ${WORK_DIR}/${Tag}-cancelled/large.txt RESULT_VARIABLE Same)
    if(Same EQUAL 0)
      message(FATAL_ERROR "pelkan-extract (${Tag}) finished the entry it was to cancel")
    endif()
  endif()
endfunction()

file(GLOB ExampleSources ${EXAMPLES_DIR}/*.cpp)
if(ExampleSources)
  file(MAKE_DIRECTORY ${WORK_DIR}/examples-in)
  file(WRITE ${WORK_DIR}/examples-in/notes.txt "Notes packed by the example.\n")
  string(REPEAT "0123456789abcdef" 4096 Block)
  file(WRITE ${WORK_DIR}/examples-in/table.bin "${Block}")
  # Some 4 MB of text that differs line by line, so that decoding it takes a while.
  set(Lines "")
  foreach(I RANGE 4095)
    string(APPEND Lines "line ${I} of the large entry, padded out to a longer line\n")
  endforeach()
  string(REPEAT "${Lines}" 16 Large)
  file(WRITE ${WORK_DIR}/examples-in/large.txt "${Large}")
  run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR}/examples-build -G "${GENERATOR}"
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${Prefix}
      "-DCMAKE_CXX_FLAGS=${Flags}" "-DCMAKE_EXE_LINKER_FLAGS=${Flags}")
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples-build)
  run_examples(${WORK_DIR}/examples-build cmake)
else()
  message(STATUS "examples/ holds no programs: their round is skipped")
endif()

find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  file(GLOB_RECURSE PcFiles ${Prefix}/*/pelkan.pc)
  if(NOT PcFiles)
    message(FATAL_ERROR "pelkan.pc not installed")
  endif()
  list(GET PcFiles 0 PcFile)
  get_filename_component(PcDir ${PcFile} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${PcDir})
  run(${PKG_CONFIG} --cflags --libs pelkan)
  separate_arguments(PcFlags UNIX_COMMAND "${RUN_OUTPUT}")
  separate_arguments(SanitizeFlags UNIX_COMMAND "${Flags}")
  # No -std of our own: the flags of pelkan.pc must be enough.
  run(${CXX_COMPILER} ${SanitizeFlags} ${CONSUMER_DIR}/consumer.cpp ${PcFlags}
      -o ${WORK_DIR}/consumer-pc)
  run(${WORK_DIR}/consumer-pc ${WORK_DIR})

  # Every installed header, all in one program, and none of them bringing <dirent.h> along.
  file(GLOB_RECURSE Headers RELATIVE ${Include} ${Include}/*.h)
  set(AllHeaders "")
  foreach(Header ${Headers})
    string(APPEND AllHeaders "#include \"${Header}\"\n")
  endforeach()
  string(APPEND AllHeaders "#ifdef _DIRENT_H\n#error an installed header includes <dirent.h>\n"
                           "#endif\nint main() { return 0; }\n")
  file(WRITE ${WORK_DIR}/all_headers.cpp "${AllHeaders}")
  run(${CXX_COMPILER} ${SanitizeFlags} ${WORK_DIR}/all_headers.cpp ${PcFlags}
      -o ${WORK_DIR}/all-headers)

  if(ExampleSources)
    file(MAKE_DIRECTORY ${WORK_DIR}/examples-pc)
    foreach(Source ${ExampleSources})
      get_filename_component(Name ${Source} NAME_WE)
      run(${CXX_COMPILER} ${SanitizeFlags} ${Source} ${PcFlags}
          -o ${WORK_DIR}/examples-pc/pelkan-${Name})
    endforeach()
    run_examples(${WORK_DIR}/examples-pc pkg-config)
  endif()
endif()

run(${Prefix}/bin/pelkan --version)
if(NOT RUN_OUTPUT MATCHES "^pelkan [0-9]")
  message(FATAL_ERROR "unexpected version line: ${RUN_OUTPUT}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
