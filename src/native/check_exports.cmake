# Fails unless the shared library's dynamic symbol table defines exactly the 16
# functions of the public header and nothing else.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected lmr_api_version lmr_cancel_updates lmr_close lmr_close_viewer lmr_command
    lmr_decline_update lmr_error lmr_free lmr_open lmr_prepare_update lmr_recover_update
    lmr_save_settings lmr_snapshot lmr_start_updates lmr_tick lmr_update_pending)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n  found:    ${found}\n  expected: ${expected}")
endif()
