# Run by CTest: bench/compare on a small corpus, one round, so that the script keeps working.
# It must exit 0 and print a row for each job. Variables: SCRIPT, PYTHON, PELKAN.

execute_process(COMMAND ${PYTHON} ${SCRIPT} --quick --pelkan ${PELKAN}
                RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "bench/compare --quick failed (${Result}):\n${Output}${Errors}")
endif()
foreach(Row "job +pelkan s" "extract lh5 level 0" "pack lh5 level 1" "pack lh7 level 2"
            "all results checked")
  if(NOT Output MATCHES "${Row}")
    message(FATAL_ERROR "bench/compare --quick printed no \"${Row}\":\n${Output}")
  endif()
endforeach()
message("${Output}")
