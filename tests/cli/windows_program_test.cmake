# Runs the real orvelta-check.exe under Wine and checks what it prints and how it exits.
# Every address here is loopback.
#   cmake -DWINE_RUN=wine-run.sh -DPROGRAM=orvelta-check.exe -DVERSION=0.1.0 \
#         -P windows_program_test.cmake
# Runs the program with ARGN (standard input from the file named by `input`, if set);
# sets out, err and status in the caller. Standard output
# goes through a file, and out_hex holds its bytes: text reads lose the CSV's "\r".
function(run_program)
  set(output_file ${CMAKE_CURRENT_BINARY_DIR}/windows_program_test.out)
  set(input_option)
  if(input)
    set(input_option INPUT_FILE ${input})
  endif()
  execute_process(COMMAND ${WINE_RUN} ${PROGRAM} ${ARGN} ${input_option}
                  RESULT_VARIABLE result OUTPUT_FILE ${output_file} ERROR_VARIABLE errors
                  TIMEOUT 120)
  file(READ ${output_file} output)
  file(READ ${output_file} output_hex HEX)
  set(out "${output}" PARENT_SCOPE)
  set(out_hex "${output_hex}" PARENT_SCOPE)
  set(err "${errors}" PARENT_SCOPE)
  set(status "${result}" PARENT_SCOPE)
endfunction()

run_program(--version)
string(STRIP "${out}" version_line)
if(NOT version_line STREQUAL "orvelta-check ${VERSION}" OR NOT status EQUAL 0)
  message(SEND_ERROR "--version: exit ${status}, stdout '${out}'")
endif()

run_program(--no-such-flag 127.0.0.1)
if(NOT status EQUAL 2)
  message(SEND_ERROR "a bad flag: exit ${status} (want 2), stderr '${err}'")
endif()

# A malformed address fails its format check before anything leaves the machine.
run_program(127.0.0.1.5 --skip resolve,ping,trace,whois --json)
string(REGEX MATCHALL "\n" breaks "${out}")
list(LENGTH breaks lines)
if(NOT status EQUAL 1 OR NOT lines EQUAL 1
   OR NOT out MATCHES "\"name\":\"IP Format\"[^}]*\"status\":\"Failed\"")
  message(SEND_ERROR "a malformed address: exit ${status} (want 1), ${lines} lines (want 1), "
                     "stdout '${out}', stderr '${err}'")
endif()

# Targets read from standard input, here a file: a comment, a blank line, two lines.
set(input ${CMAKE_CURRENT_BINARY_DIR}/windows_program_test.in)
file(WRITE ${input} "# two malformed addresses\r\n\r\n1.2.3\r\n1.2.3.4.5")
run_program(- --skip resolve,ping,trace,whois --json)
unset(input)
string(REGEX MATCHALL "\n" breaks "${out}")
list(LENGTH breaks lines)
if(NOT status EQUAL 1 OR NOT lines EQUAL 2
   OR NOT out MATCHES "^{[^\n]*\"target\":\"1\\.2\\.3\"[^\n]*\n{[^\n]*\"target\":\"1\\.2\\.3\\.4\\.5\"")
  message(SEND_ERROR "targets from standard input: exit ${status} (want 1), ${lines} lines "
                     "(want 2), stdout '${out}', stderr '${err}'")
endif()

# Loopback: the resolver and the trace against 127.0.0.1, no lookup service needed.
run_program(127.0.0.1 --skip ping,whois --csv)
if(NOT out MATCHES "^Target,Address,IP Format,Resolvable,Pingable,Tracert,DNS Whois,IP Format reason,"
   OR NOT out MATCHES "\n127\\.0\\.0\\.1,127\\.0\\.0\\.1,Passed,"
   OR NOT out_hex MATCHES "0d0a3132372e302e302e312c"  # "\r\n127.0.0.1,": one CR per line
   OR out_hex MATCHES "0d0d"
   OR NOT (status EQUAL 0 OR status EQUAL 1))
  message(SEND_ERROR "loopback in CSV: exit ${status}, stdout '${out}', stderr '${err}'")
endif()
