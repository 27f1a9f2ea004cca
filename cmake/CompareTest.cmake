# Run by CTest: bench/compare on a small corpus, one round, so that the script keeps working.
# It must exit 0 and print a row for each job. Variables: SCRIPT, PYTHON, PELKAN.

execute_process(COMMAND ${PYTHON} ${SCRIPT} --quick --pelkan ${PELKAN}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "bench/compare --quick failed (${Result}):\n${Output}${Errors}")
endif()
foreach(Row "job +pelkan s +pelkan MB/s +pelkan peak MiB" "extract lh5 level 0"
            "pack lh5 level 1  " "pack lh5 level 1, pelkan -1" "pack lh5 level 1, pelkan -9"
            "pack lh5 level 1, pelkan --classic" "pack lh7 level 2  "
            "pack lh7 level 2, pelkan -1" "pack lh7 level 2, pelkan -9"
            "pack lh7 level 2, pelkan --classic" "pack lh7 level 2, 200 small files"
            "pack lh5 level 1, one 2 MiB file" "all results checked")
  if(NOT Output MATCHES "${Row}")
    message(FATAL_ERROR "bench/compare --quick printed no \"${Row}\":\n${Output}")
  endif()
endforeach()
message("${Output}")
