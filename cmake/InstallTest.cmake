# Run by CTest: installs the build into a temporary prefix, checks what landed there, and
# builds and runs a small program against it with find_package(Pelkan) and with
# pkg-config. Variables: BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX_COMPILER, SANITIZE.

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

foreach(File bin/pelkan include/pelkan/pelkan/component.h include/pelkan/pelkan/engine/engine.h
             include/pelkan/host/stream.h include/pelkan/ravlin/component.h
             share/man/man1/pelkan.1 share/bash-completion/completions/pelkan
             share/zsh/site-functions/_pelkan)
  if(NOT EXISTS ${Prefix}/${File})
    message(FATAL_ERROR "not installed: ${File}")
  endif()
endforeach()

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
  run(${CXX_COMPILER} -std=c++20 ${SanitizeFlags} ${CONSUMER_DIR}/consumer.cpp ${PcFlags}
      -o ${WORK_DIR}/consumer-pc)
  run(${WORK_DIR}/consumer-pc ${WORK_DIR})
endif()

run(${Prefix}/bin/pelkan --version)
if(NOT RUN_OUTPUT MATCHES "^pelkan [0-9]")
  message(FATAL_ERROR "unexpected version line: ${RUN_OUTPUT}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
